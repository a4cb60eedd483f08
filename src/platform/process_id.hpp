#pragma once
// Which process we are, and whether another one still runs: a file that names its
// writer's id can then be told apart as work in progress or as a dead writer's leftover.
#include <cstdint>

namespace platform {

std::int64_t current_process_id();

// Whether a process with this id exists now. Ids are reused, so a dead writer may
// look alive: callers then keep its files a while longer, which is the safe mistake.
bool process_is_running(std::int64_t pid);

}  // namespace platform
