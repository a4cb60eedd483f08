/*
 * Takes any positive process id and sets nothing up; others give false.
 */
#include "platform/child_tie.hpp"

namespace platform {

bool tie_child_to_this_process(std::int64_t child_pid) {
  return child_pid > 0;
}

}  // namespace platform
