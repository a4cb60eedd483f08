#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <limits>

#include "platform/process_id.hpp"

namespace platform {

std::int64_t current_process_id() {
  return static_cast<std::int64_t>(::getpid());
}

bool process_is_running(std::int64_t pid) {
  // 0 and negative ids name process groups for kill(); no single process has them.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
