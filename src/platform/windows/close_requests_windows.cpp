// A windowless panel hears of logoff and shutdown from its window (the GUI toolkit's
// session signals); this covers a panel that has a console, as when started from one.
#include "platform/windows/win32.hpp"

#include <mutex>

#include "platform/close_requests.hpp"

namespace platform {
namespace {

// The system ends the process once the handler returns from these; the panel's own
// close ends it sooner, so wait at most as long as the system allows.
constexpr DWORD CLOSE_GRACE_MS = 4500;

std::mutex handler_mutex;
std::function<void()> handler;

BOOL WINAPI on_console_event(DWORD type) {
  {
    std::lock_guard lock(handler_mutex);
    if (!handler) return FALSE;
    handler();
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    Sleep(CLOSE_GRACE_MS);
  }
  return TRUE;
}

}  // namespace

struct CloseRequests::State {};

CloseRequests::CloseRequests(std::function<void()> on_request) : state_(std::make_unique<State>()) {
  {
    std::lock_guard lock(handler_mutex);
    handler = std::move(on_request);
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

CloseRequests::~CloseRequests() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  std::lock_guard lock(handler_mutex);
  handler = nullptr;
}

}  // namespace platform
