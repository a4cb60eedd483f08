#include "platform/resources.hpp"

namespace platform {

// Windows has no per-process descriptor limit of this kind.
void raise_open_file_limit() {}

// The Windows heap decommits on its own terms; nothing to tune.
void tune_heap_for_many_threads() {}

}  // namespace platform
