#include <signal.h>
#include <sys/types.h>

#include "platform/process.hpp"

namespace platform {

bool terminate_process(std::int64_t pid) {
  if (pid <= 0) return false;  // never a process group
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace platform
