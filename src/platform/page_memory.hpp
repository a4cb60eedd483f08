#pragma once
// Memory taken from the system in whole pages and given straight back. The allocator
// keeps freed blocks of this size for later, so memory a stalled upload let go would
// still count as the server's; pages of their own leave the process when released, and
// only the pages written to are ever resident.
#include <cstddef>

namespace platform {

// Zero-filled pages of at least size bytes, or nullptr when the system has none.
void* take_pages(std::size_t size);

// Gives back what take_pages(size) returned; nullptr is ignored.
void give_back_pages(void* pages, std::size_t size);

}  // namespace platform
