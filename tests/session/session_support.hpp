#pragma once
// The real celvara in a temporary executable folder, as the panel under a real X server
// or as a server started the way the panel starts it, with the processes it leaves
// looked at through /proc.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "free_port.hpp"
#include "loopback.hpp"

namespace session_test {

// A folder holding a link to celvara and its config.json, so it is the data directory.
class Install {
 public:
  Install();
  ~Install();
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path binary() const { return dir_ / "celvara"; }
  int port() const { return port_; }
  void write_config(nlohmann::ordered_json document);  // "port" added when missing
  std::optional<nlohmann::ordered_json> read_config() const;
  std::string read_file(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
};

// A process we started, ended by its id in the destructor if still there.
struct Process {
  pid_t pid = -1;
  ~Process();
  bool alive() const;
  // Waits for its end at most `seconds`; its status as a shell says it, or nullopt.
  std::optional<int> wait(int seconds);

 private:
  std::optional<int> status_;
};

// A server that a test's panel started: killed by its id at the end if it is still there
// and still runs our program, when the test failed before its panel took it along.
struct Leftover {
  pid_t pid = -1;
  std::filesystem::path binary;
  ~Leftover();
};

// Starts argv[0] with the environment changed by `env` (an empty value removes the
// variable), stdout and stderr into log, stdin from stdin_fd (-1: the null device).
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log, int stdin_fd = -1);

// An X server of our own on a free display; killed by its id at the end.
class XServer {
 public:
  XServer();
  const std::string& display() const { return display_; }
  Process& process() { return process_; }

 private:
  Process process_;
  std::string display_;
};

// The processes whose parent is pid right now.
std::vector<pid_t> children_of(pid_t pid);
// Whether a process with this id runs (a zombie counts as gone).
bool running(pid_t pid);
// The parent of a process, or -1.
pid_t parent_of(pid_t pid);

using testing_support::eventually;
using testing_support::free_port;
using testing_support::http_status;
// Whether a server could take the port on all addresses now, as celvara does.
bool port_free(int port);

}  // namespace session_test
