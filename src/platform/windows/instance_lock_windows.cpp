// The single-instance marker on Windows: a machine-wide named mutex.
#include "platform/windows/win32.hpp"

#include "platform/instance_lock.hpp"

namespace platform {

InstanceLock acquire_instance_lock(const std::string& name, const std::filesystem::path&) {
  // The handle is never closed: the mutex lives exactly as long as this panel.
  // Handles are not inherited by default, so the server child does not hold it.
  const std::wstring wide = L"Global\\" + utf8_to_wide(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
  if (mutex == nullptr) return InstanceLock::unavailable;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return InstanceLock::taken;
  return InstanceLock::held;
}

std::string instance_channel(const std::string& name, const std::filesystem::path&) {
  return name;
}

bool raise_window_titled(const std::string& title) {
  HWND window = FindWindowW(nullptr, utf8_to_wide(title).c_str());
  if (window == nullptr) return false;
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

}  // namespace platform
