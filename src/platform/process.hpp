#pragma once
// Ending a child process that we started.
#include <cstdint>

namespace platform {

// Asks the process to end now: SIGTERM on POSIX (the server leaves at once on it),
// TerminateProcess on Windows, where a windowless child has no gentler signal.
// False when the request could not be delivered.
bool terminate_process(std::int64_t pid);

}  // namespace platform
