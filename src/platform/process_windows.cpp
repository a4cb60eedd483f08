/*
 * Ends a process by its id, through a handle opened with only the right to terminate and closed
 * straight after.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/process.hpp"

namespace platform {

bool terminate_process(std::int64_t pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool ok = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ok;
}

}  // namespace platform
