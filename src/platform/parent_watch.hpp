#pragma once
// A child that must not outlive the process that started it. Both watches end in
// request_termination (signals.hpp), so the child stops the way any stop request does.
#include <cstdint>

namespace platform {

// Linux: asks the kernel to send SIGTERM when the parent dies. Windows: a thread waits on
// the parent's handle. False when parent_pid is no longer our parent: it died before we
// could watch it (and we were handed to another process), so nobody could stop us.
bool watch_parent(std::int64_t parent_pid);

// A thread that reads standard input to its end, then requests termination: the parent
// closes its end of the pipe to ask us to stop, and the system closes it when the parent dies.
void watch_standard_input();

}  // namespace platform
