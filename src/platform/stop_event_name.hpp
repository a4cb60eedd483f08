#pragma once
// The name of the event a Windows server waits on to stop: a windowless process has no
// console to get Ctrl+C from, so whoever may stop it sets this event instead.
#include <cstdint>
#include <string>

namespace platform {

inline std::wstring stop_event_name(std::int64_t pid) {
  return L"Local\\Celvara_Stop_" + std::to_wstring(pid);
}

}  // namespace platform
