#pragma once
// Starting a program that outlives us: the update hand-off runs on after the panel ends.
#include <string>
#include <vector>

namespace platform {

// Starts program (looked up on PATH) with args, never through a shell, without a console
// window (CREATE_NO_WINDOW on Windows), its standard streams on the null device, in a
// session of its own on POSIX; returns at once. False when it could not be started.
bool start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
