#include "platform/windows/win32.hpp"

#include <limits>

#include "platform/process_id.hpp"

namespace platform {

std::int64_t current_process_id() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool process_is_running(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Denied access means it exists; an unknown id is the only sure sign it is gone.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace platform
