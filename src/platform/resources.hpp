#pragma once

namespace platform {

// Lifts the open-file limit to the hard maximum, so many idle phones cannot use up
// the descriptors a fresh request needs.
void raise_open_file_limit();

// Caps how many heaps the C library keeps for its threads. With a thread per
// connection it otherwise opens up to eight per core, each holding on to the memory
// its threads once used: on two cores 64 busy clients cost ~250 MiB instead of ~60.
void limit_heap_arenas(unsigned count);

}  // namespace platform
