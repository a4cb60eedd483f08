#include "platform/windows/win32.hpp"

#include <winsock2.h>

#include "platform/error_kind.hpp"

namespace platform {

ErrorKind error_kind(const std::error_code& error) {
  // Win32 and Winsock numbers arrive in the system category; the C runtime's in the generic one.
  if (error.category() == std::system_category()) {
    switch (error.value()) {
      case WSAEADDRINUSE:
        return ErrorKind::address_in_use;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
      case WSAEACCES:
        return ErrorKind::permission_denied;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return ErrorKind::disk_full;
      default:
        break;
    }
  }
  const std::error_condition condition = error.default_error_condition();
  if (condition == std::errc::address_in_use) return ErrorKind::address_in_use;
  if (condition == std::errc::permission_denied ||
      condition == std::errc::operation_not_permitted) {
    return ErrorKind::permission_denied;
  }
  if (condition == std::errc::no_space_on_device) return ErrorKind::disk_full;
  return ErrorKind::other;
}

}  // namespace platform
