#pragma once
// A random id for this run of the program. Files that name their writer carry it
// beside the process id, so a process can tell its own files from those of an
// earlier one that had the same number (a container's process 1, restarted).
#include <string_view>

namespace platform {

inline constexpr std::size_t RUN_ID_LENGTH = 12;

// RUN_ID_LENGTH characters of [a-z0-9], fixed at the first call.
std::string_view current_run_id();

// Whether text has the form of a run id.
bool is_run_id(std::string_view text);

}  // namespace platform
