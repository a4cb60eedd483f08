#pragma once
// The real `celvara --run-server`, started from a copy of the executable in a
// temporary folder that also holds its config.json, so the folder is its data directory.
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <httplib.h>

#include "eventually.hpp"
#include "free_port.hpp"
#include "loopback.hpp"

namespace testing_support {

class ServerProcess {
 public:
  ServerProcess();  // makes the folder; nothing runs yet
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // A folder beside the data directory for the fixtures' shares, as on a real PC:
  // the server refuses whatever lies inside its data directory.
  const std::filesystem::path& files() const { return files_; }
  int port() const { return port_; }

  // Writes config.json obfuscated, as the panel does; the port is set to a free one
  // unless the document names its own.
  void write_config(nlohmann::ordered_json document);
  // Writes config.json as given, byte for byte (no port added).
  void write_raw_config(const std::string& content);
  // Where config.json goes, for a test whose data directory is not dir() (found
  // through HOME or XDG_CONFIG_HOME); a new port is then written there too.
  void set_config_file(std::filesystem::path file) { config_file_ = std::move(file); }

  // Starts the server and waits until it says it listens; false if it exited. A port
  // taken by another process between our pick and the server's bind is no failure: the
  // server is started again on a new free port (port() then names it), as long as the
  // port in config.json is the one this fixture picked.
  bool start();
  // Runs the server expecting it to exit by itself; returns its exit status.
  int run_to_exit(int timeout_seconds = 10);
  void stop();  // SIGTERM, then wait
  void kill();  // SIGKILL, then wait
  bool running();

  std::string output() const;  // what the server printed
  pid_t pid() const { return pid_; }
  // Resident memory of the server process in KiB, from /proc.
  long resident_kib() const;
  long peak_resident_kib() const;
  httplib::Client client() const;

  std::string read_file(const std::filesystem::path& relative) const;
  // The security log once the server's writer has caught up: activity entries are
  // written shortly after their answers, so wait until the file stops changing.
  std::string settled_log() const;
  // A session cookie signed with this server's secret.key, as a sign-in would give.
  std::string signed_cookie(const nlohmann::json& payload) const;
  std::string signed_in_cookie(const std::string& username = "admin") const;

 private:
  bool launch();
  enum class Launch { listening, port_taken, failed };
  Launch wait_until_listening(std::size_t log_start);
  bool take_new_port();
  std::filesystem::path dir_;
  std::filesystem::path files_;
  std::filesystem::path binary_;
  std::filesystem::path config_file_;  // empty: dir() / "config.json"
  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<nlohmann::ordered_json> document_;  // what write_config last wrote
};

}  // namespace testing_support
