#pragma once
// What every handler may use: the data files, the session codec and the clock.
// Set up once at start and read-only afterwards, except for the parts with their own lock.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_stamp.hpp"
#include "server/core/data_dir_guard.hpp"
#include "server/core/login_lockout.hpp"
#include "server/core/security_log.hpp"
#include "server/core/server_clock.hpp"
#include "server/core/session.hpp"
#include "server/core/signed_out.hpp"
#include "server/core/viewings.hpp"

namespace server {

struct ServerPaths {
  std::filesystem::path config_dir;
  std::filesystem::path config_file;
  std::filesystem::path security_log_file;
  std::filesystem::path secret_key_file;
};

// Seconds since the epoch; injected so tests can move time.
using Clock = std::function<double()>;
double system_clock_seconds();

// The last settings read, with what the file looked like when they were read.
class SettingsCache {
 public:
  explicit SettingsCache(std::filesystem::path file) : file_(std::move(file)) {}
  // The stored settings; read again whenever the file is not the one last read.
  std::shared_ptr<const nlohmann::ordered_json> get();

  using Stamp = platform::FileStamp;

 private:
  const std::filesystem::path file_;
  std::mutex mutex_;
  std::optional<Stamp> stamp_;  // of settings_, read when the file had settled
  std::shared_ptr<const nlohmann::ordered_json> settings_;
};

// Session cookies whose signature held, with their payload and the settings in which
// their account last held, so a browser's every request does not pay for the checks
// again. Only cookies we signed get in; a bounded number are kept.
class VerifiedCookies {
 public:
  struct Kept {
    nlohmann::json payload;
    std::shared_ptr<const nlohmann::ordered_json> account_held_in;
  };
  std::optional<Kept> find(const std::string& cookie);
  void keep(const std::string& cookie, Kept kept);

 private:
  static constexpr std::size_t SHARDS = 16, PER_SHARD = 64;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Kept> kept;
  };
  Shard& shard_of(const std::string& cookie) {
    return shards_[std::hash<std::string>{}(cookie) % SHARDS];
  }
  std::array<Shard, SHARDS> shards_;
};

struct ServerContext {
  ServerPaths paths;
  DataDirGuard data_dir;  // what no share may reach
  SessionCodec sessions;
  Clock now = server_clock(paths.config_dir);
  SecurityLog log;
  LoginLockout failed_logins;  // FAILED_LOGINS
  SignedOutSessions signed_out;
  Viewings viewings;  // files sent per session, so one viewing is one log entry
  mutable SettingsCache settings_cache;
  VerifiedCookies verified_cookies;

  ServerContext(ServerPaths p, std::string session_key)
      : paths(std::move(p)),
        data_dir(paths.config_dir),
        sessions(std::move(session_key)),
        log(paths.security_log_file, [this] { return now(); }),
        signed_out(paths.config_dir / SIGNED_OUT_FILE),
        settings_cache(paths.config_file) {}

  // The settings as stored: the file is looked at on every call so panel edits apply
  // at once, and read and decoded again only when it changed.
  std::shared_ptr<const nlohmann::ordered_json> settings() const { return settings_cache.get(); }
  nlohmann::ordered_json load_config() const { return *settings(); }
  std::int64_t now_seconds() const { return static_cast<std::int64_t>(now()); }
};

}  // namespace server
