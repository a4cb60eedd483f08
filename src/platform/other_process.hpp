#pragma once
// A process we did not start, known by its id only. Held open (a pidfd on Linux, a
// process handle on Windows) so that, while we look at it and stop it, its id cannot
// pass to another process: whatever we check or signal is that one process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace platform {

class OtherProcess {
 public:
  // nullptr when no such process runs or it is not ours to look at.
  static std::unique_ptr<OtherProcess> open(std::int64_t pid);
  ~OtherProcess();
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  std::int64_t pid() const { return pid_; }
  // When it started, as process_start_time says; nullopt once it has ended.
  std::optional<std::uint64_t> start_time() const;
  // Whether it runs this very program file (by file identity, not by name).
  bool runs(const std::filesystem::path& executable) const;
  bool has_ended() const;

  bool ask_to_stop();  // POSIX: SIGTERM; Windows: its named stop event (stop_event_name)
  bool terminate();    // POSIX: SIGTERM; Windows: TerminateProcess
  bool kill();         // POSIX: SIGKILL; Windows: TerminateProcess
  // True once it has ended, waiting at most `timeout`.
  bool wait_for_exit(std::chrono::milliseconds timeout) const;

  struct Handle;
  OtherProcess(std::int64_t pid, std::unique_ptr<Handle> handle);

 private:
  std::int64_t pid_;
  std::unique_ptr<Handle> handle_;
};

// When the process with this id started, in the system's own units (clock ticks since
// boot on Linux, FILETIME on Windows); nullopt when there is none. A record that names a
// process by id and start time names only that process: a reused id starts later.
std::optional<std::uint64_t> process_start_time(std::int64_t pid);

}  // namespace platform
