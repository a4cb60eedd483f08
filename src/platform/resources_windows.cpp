#include "platform/resources.hpp"

namespace platform {

// Windows has no per-process descriptor limit of this kind.
void raise_open_file_limit() {}

}  // namespace platform
