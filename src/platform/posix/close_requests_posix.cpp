// Signals become bytes in a pipe (the only safe thing a handler can do), and a thread
// turns each byte into a call.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "platform/close_requests.hpp"

namespace platform {
namespace {

constexpr std::array<int, 3> CLOSE_SIGNALS = {SIGTERM, SIGINT, SIGHUP};
constexpr char REQUEST = 'r';
constexpr char QUIT = 'q';

int request_fd = -1;  // the pipe's write end, for the handler

extern "C" void on_signal(int) {
  const int saved = errno;
  const char byte = REQUEST;
  [[maybe_unused]] const ssize_t written = ::write(request_fd, &byte, 1);
  errno = saved;
}

}  // namespace

struct CloseRequests::State {
  int read_fd = -1;
  int write_fd = -1;
  std::array<struct sigaction, CLOSE_SIGNALS.size()> previous{};
  std::thread thread;
};

CloseRequests::CloseRequests(std::function<void()> on_request) : state_(std::make_unique<State>()) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  state_->read_fd = ends[0];
  state_->write_fd = ends[1];
  // A full pipe drops a byte rather than blocking a handler; one byte is enough to close.
  ::fcntl(state_->write_fd, F_SETFL, O_NONBLOCK);
  request_fd = state_->write_fd;
  state_->thread = std::thread([fd = state_->read_fd, on_request = std::move(on_request)] {
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == QUIT) return;
      on_request();
    }
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < CLOSE_SIGNALS.size(); ++i) {
    ::sigaction(CLOSE_SIGNALS[i], &action, &state_->previous[i]);
  }
}

CloseRequests::~CloseRequests() {
  if (state_->write_fd < 0) return;
  for (std::size_t i = 0; i < CLOSE_SIGNALS.size(); ++i) {
    ::sigaction(CLOSE_SIGNALS[i], &state_->previous[i], nullptr);
  }
  const char byte = QUIT;
  while (::write(state_->write_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  state_->thread.join();
  request_fd = -1;
  ::close(state_->write_fd);
  ::close(state_->read_fd);
}

}  // namespace platform
