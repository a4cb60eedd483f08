#include <windows.h>

#include "platform/signals.hpp"

namespace platform {

// The panel ends the server with TerminateProcess; there is nothing to wait for but that.
void prepare_termination_wait() {}

void wait_for_termination() {
  for (;;) Sleep(INFINITE);
}

}  // namespace platform
