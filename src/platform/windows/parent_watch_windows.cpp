#include "platform/windows/win32.hpp"

#include <thread>

#include "platform/parent_watch.hpp"
#include "platform/signals.hpp"

namespace platform {
namespace {

bool creation_time(HANDLE process, FILETIME& created) {
  FILETIME exited, kernel, user;
  return GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
}

}  // namespace

bool watch_parent(std::int64_t parent_pid) {
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                              static_cast<DWORD>(parent_pid));
  if (parent == nullptr) return false;
  // Ids are reused: a process made after us cannot be the one that started us.
  FILETIME parent_created{};
  FILETIME own_created{};
  const bool ours = creation_time(parent, parent_created) &&
                    creation_time(GetCurrentProcess(), own_created) &&
                    CompareFileTime(&parent_created, &own_created) <= 0 &&
                    WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
  if (!ours) {
    CloseHandle(parent);
    return false;
  }
  std::thread([parent] {
    WaitForSingleObject(parent, INFINITE);
    CloseHandle(parent);
    request_termination();
  }).detach();
  return true;
}

void watch_standard_input() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::thread([input] {
    char buffer[256];
    DWORD got = 0;
    // A pipe whose writer is gone fails with ERROR_BROKEN_PIPE; no handle fails at once.
    while (input != nullptr && input != INVALID_HANDLE_VALUE &&
           ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    request_termination();
  }).detach();
}

}  // namespace platform
