#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "platform/other_process.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage for C++.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfd_signal(int pidfd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

}  // namespace

struct OtherProcess::Handle {
  UniqueFd pidfd;
};

OtherProcess::OtherProcess(std::int64_t pid, std::unique_ptr<Handle> handle)
    : pid_(pid), handle_(std::move(handle)) {}

OtherProcess::~OtherProcess() = default;

std::optional<std::uint64_t> process_start_time(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Fields 3 (state) to 21 come first; the start time is field 22.
  for (int index = 3; index <= 21; ++index) {
    if (!(fields >> field)) return std::nullopt;
    if (index == 3 && field == "Z") return std::nullopt;  // ended, not yet reaped
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

std::unique_ptr<OtherProcess> OtherProcess::open(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return nullptr;
  auto handle = std::make_unique<Handle>();
  handle->pidfd.reset(pidfd_open(static_cast<pid_t>(pid)));
  if (!handle->pidfd.valid()) return nullptr;
  return std::make_unique<OtherProcess>(pid, std::move(handle));
}

bool OtherProcess::has_ended() const {
  return wait_for_exit(std::chrono::milliseconds(0));
}

std::optional<std::uint64_t> OtherProcess::start_time() const {
  const auto start = process_start_time(pid_);
  // Read through the id, so only good while our pidfd's process still has that id:
  // checked after the read, an id it still holds was never passed on in between.
  if (!start || has_ended()) return std::nullopt;
  return start;
}

bool OtherProcess::runs(const std::filesystem::path& executable) const {
  std::error_code ec;
  const bool same =
      std::filesystem::equivalent("/proc/" + std::to_string(pid_) + "/exe", executable, ec);
  return !ec && same && !has_ended();
}

bool OtherProcess::ask_to_stop() {
  return pidfd_signal(handle_->pidfd.get(), SIGTERM);
}

bool OtherProcess::terminate() {
  return pidfd_signal(handle_->pidfd.get(), SIGTERM);
}

bool OtherProcess::kill() {
  return pidfd_signal(handle_->pidfd.get(), SIGKILL);
}

bool OtherProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
  pollfd ended{handle_->pidfd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // a pidfd that cannot be polled names nothing left
  }
}

}  // namespace platform
