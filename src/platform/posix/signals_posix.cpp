#include <signal.h>
#include <unistd.h>

#include "platform/signals.hpp"

namespace platform {

namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void prepare_termination_wait() {
  signal(SIGPIPE, SIG_IGN);  // a client hanging up must not end the server
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_termination() {
  sigset_t set = termination_set();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

void request_termination() {
  // Blocked in every thread, so it waits for sigwait above like one from outside.
  ::kill(::getpid(), SIGTERM);
}

}  // namespace platform
