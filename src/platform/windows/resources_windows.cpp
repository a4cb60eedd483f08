#include "platform/resources.hpp"

namespace platform {

// Windows has no per-process descriptor limit of this kind.
void raise_open_file_limit() {}

// The Windows heap is shared by all threads already.
void limit_heap_arenas(unsigned) {}

}  // namespace platform
