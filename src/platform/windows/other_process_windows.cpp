/*
 * Watches and stops a process known by its pid. An OtherProcess keeps a handle open, and Windows
 * does not reuse a pid while a handle to its process exists, so later calls keep meaning the same
 * process. The creation time tells apart processes that had the same pid at different times.
 * Stopping can be requested through a named event or forced, and waiting on the handle shows when
 * the process is gone.
 */
#include "platform/windows/win32.hpp"

#include <algorithm>
#include <limits>

#include "platform/other_process.hpp"
#include "platform/stop_event_name.hpp"

namespace platform {
namespace {

std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  // Joined into one count of 100 ns ticks since 1601.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

struct OtherProcess::Handle {
  HANDLE process = nullptr;
  ~Handle() {
    if (process != nullptr) CloseHandle(process);
  }
};

OtherProcess::OtherProcess(std::int64_t pid, std::unique_ptr<Handle> handle)
    : pid_(pid), handle_(std::move(handle)) {}

OtherProcess::~OtherProcess() = default;

std::optional<std::uint64_t> process_start_time(std::int64_t pid) {
  // A pid beyond 32 bits would be cut by the cast: 4294967297 would become 1, another process.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return std::nullopt;
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  std::optional<std::uint64_t> start;
  // An ended process can still be opened while someone holds a handle to it, and it still has a
  // creation time. A zero wait that times out means it is running.
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) start = creation_time(process);
  CloseHandle(process);
  return start;
}

std::unique_ptr<OtherProcess> OtherProcess::open(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return nullptr;
  auto handle = std::make_unique<Handle>();
  // Query rights serve the times and image path, SYNCHRONIZE the waits, PROCESS_TERMINATE the
  // forced stop; if one is refused, the whole open fails.
  handle->process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                                FALSE, static_cast<DWORD>(pid));
  if (handle->process == nullptr) return nullptr;
  return std::make_unique<OtherProcess>(pid, std::move(handle));
}

bool OtherProcess::has_ended() const {
  return wait_for_exit(std::chrono::milliseconds(0));
}

std::optional<std::uint64_t> OtherProcess::start_time() const {
  if (has_ended()) return std::nullopt;
  return creation_time(handle_->process);
}

bool OtherProcess::runs(const std::filesystem::path& executable) const {
  wchar_t image[MAX_PATH * 4];
  DWORD size = sizeof image / sizeof image[0];
  if (!QueryFullProcessImageNameW(handle_->process, 0, image, &size)) return false;
  std::error_code ec;
  // Compares the files themselves, not the spelling of their paths.
  const bool same = std::filesystem::equivalent(std::filesystem::path(image), executable, ec);
  return !ec && same && !has_ended();
}

// Opens an existing event only, so without one the answer is false. True means the signal was set,
// not that the process has ended.
bool OtherProcess::ask_to_stop() {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, stop_event_name(pid_).c_str());
  if (event == nullptr) return false;
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  return set;
}

// Same call as kill, with exit code 1. Termination may finish after the call returns;
// wait_for_exit tells when.
bool OtherProcess::terminate() {
  return TerminateProcess(handle_->process, 1) != 0;
}

bool OtherProcess::kill() {
  return TerminateProcess(handle_->process, 1) != 0;
}

bool OtherProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
  // A negative timeout becomes 0, and the cap stays one below INFINITE, so a huge timeout cannot
  // turn into an endless wait.
  const auto wait = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
  return WaitForSingleObject(handle_->process, wait) != WAIT_TIMEOUT;
}

}  // namespace platform
