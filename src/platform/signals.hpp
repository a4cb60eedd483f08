#pragma once
// How the server waits for the request to stop, and how it asks itself to stop.

namespace platform {

// Call before any thread starts, so termination requests reach only the waiter below.
void prepare_termination_wait();

// Blocks until the process is asked to terminate: SIGTERM, SIGINT or SIGHUP on POSIX,
// the process's named stop event on Windows (stop_event_name), or request_termination.
void wait_for_termination();

// Wakes wait_for_termination from any thread, as a termination request from outside would.
void request_termination();

}  // namespace platform
