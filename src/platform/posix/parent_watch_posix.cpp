#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <thread>

#include "platform/parent_watch.hpp"
#include "platform/signals.hpp"

namespace platform {

bool watch_parent(std::int64_t parent_pid) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before the call sends nothing: we already belong to another one.
  return static_cast<std::int64_t>(::getppid()) == parent_pid;
}

void watch_standard_input() {
  std::thread([] {
    char buffer[256];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      break;  // the end, or no input at all: nobody holds the other end
    }
    request_termination();
  }).detach();
}

}  // namespace platform
