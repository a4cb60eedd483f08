#pragma once
// Sessions signed out before their time. A cookie copied before the sign-out must not
// work after it, so the ids are kept, until the sessions would have expired anyway,
// in a small file of the data directory that outlives a restart.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

inline constexpr const char* SIGNED_OUT_FILE = "signed_out.json";
// Sign-outs are as cheap as sign-ins for a user with an account: past this many, the
// oldest sessions end together (everyone signed in before them signs in again),
// which keeps the file small without ever bringing one back.
inline constexpr std::size_t MAX_SIGNED_OUT = 1024;

class SignedOutSessions {
 public:
  // Takes over what earlier runs kept; a missing or unreadable file keeps nothing.
  explicit SignedOutSessions(std::filesystem::path file);

  // Whether the session with this id and expiry was signed out.
  bool contains(std::string_view session_id, std::int64_t expires) const;

  // Keeps the id until its expiry and rewrites the file (best effort: a failed write
  // keeps it in memory for as long as the server runs).
  void add(const std::string& session_id, std::int64_t expires, std::int64_t now);

 private:
  void write() const;

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> expiry_by_id_;
  std::int64_t ended_up_to_ = 0;  // every session expiring at or before this is over
};

}  // namespace server
