#pragma once
// Ending a child process that we started, and running a short-lived helper program
// out of sight.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Asks the process to end now: SIGTERM on POSIX (the server leaves at once on it),
// TerminateProcess on Windows, where a windowless child has no gentler signal.
// False when the request could not be delivered.
bool terminate_process(std::int64_t pid);

// Runs program (looked up on PATH) with args, never through a shell, without a console
// window (CREATE_NO_WINDOW on Windows), stdin/stdout/stderr to the null device, and waits
// at most `timeout`; a child still running then is killed and reaped.
// The exit status; nullopt when the program could not be started or was killed on time-out.
// On POSIX the child leads a process group of its own, so a time-out also kills what it
// started, and a child ended by a signal reads as 128 + the signal's number, as shells say.
std::optional<int> run_hidden(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout);

struct HiddenRun {
  // nullopt: still running at the time-out, so killed (or, on POSIX, reaped by someone
  // else, as an ignored SIGCHLD does, which leaves no status to read)
  std::optional<int> status;
  std::string output;  // the first max_output bytes the program wrote to stdout
};

// As run_hidden, but tells a program that could not be started (nullopt) from one killed
// on time-out, and keeps the first max_output bytes of its stdout (0: stdout goes to the
// null device as well). Output past that is read and dropped, so a chatty program never
// stalls on a full pipe.
std::optional<HiddenRun> run_hidden_output(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout,
                                           std::size_t max_output = 64 * 1024);

}  // namespace platform
