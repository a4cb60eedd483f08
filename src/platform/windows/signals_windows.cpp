#include "platform/windows/win32.hpp"

#include "platform/signals.hpp"
#include "platform/stop_event_name.hpp"

namespace platform {

namespace {
HANDLE stop_event = nullptr;
}  // namespace

// A windowless child gets no console events: the panel closes our standard input, or,
// for a server it did not start, sets this named event. Manual reset: once set, it stays.
void prepare_termination_wait() {
  stop_event =
      CreateEventW(nullptr, TRUE, FALSE,
                   stop_event_name(static_cast<std::int64_t>(GetCurrentProcessId())).c_str());
  if (stop_event == nullptr) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void wait_for_termination() {
  if (stop_event == nullptr) {
    for (;;) Sleep(INFINITE);
  }
  WaitForSingleObject(stop_event, INFINITE);
}

void request_termination() {
  if (stop_event != nullptr) SetEvent(stop_event);
}

}  // namespace platform
