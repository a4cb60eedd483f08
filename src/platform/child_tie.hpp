#pragma once
// A child of ours that must end when we end, however we end.
#include <cstdint>

namespace platform {

// Windows: puts the child into a job object that kills what it holds once its last
// handle closes, and that handle is ours alone, so it closes when this process ends,
// crash or TerminateProcess included. POSIX: nothing to do here; the child asks the
// kernel itself (watch_parent). False when the child could not be tied.
bool tie_child_to_this_process(std::int64_t child_pid);

}  // namespace platform
