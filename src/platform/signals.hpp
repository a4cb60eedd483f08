#pragma once

namespace platform {

// Call before any thread starts, so termination requests reach only the waiter below.
void prepare_termination_wait();

// Blocks until the process is asked to terminate (SIGTERM/SIGINT on POSIX).
void wait_for_termination();

}  // namespace platform
