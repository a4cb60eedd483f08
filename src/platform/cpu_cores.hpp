#pragma once
// How many processors this process may run on. The affinity mask counts (taskset, a
// job object limiting the process), not only how many the machine has: work split
// over more threads than that only waits in turn.
namespace platform {

// At least 1.
unsigned usable_cores();

}  // namespace platform
