#pragma once
// The system asking the panel to close: SIGTERM, SIGINT or SIGHUP on POSIX (kill, a
// terminal or session going away); Ctrl+C, a console closing, logoff or shutdown on Windows.
#include <functional>
#include <memory>

namespace platform {

class CloseRequests {
 public:
  // on_request runs on a thread of its own, once per request; one watcher at a time.
  explicit CloseRequests(std::function<void()> on_request);
  ~CloseRequests();  // the system's default handling again
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform
