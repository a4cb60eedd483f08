/*
 * Sorts system errors into the few kinds callers tell apart, and words them as UTF-8. Both
 * functions look at the category first, because the same number means different things in the
 * system and generic categories.
 */
#include "platform/windows/win32.hpp"

#include <winsock2.h>

#include <string_view>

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
  // Codes not settled above are compared as portable conditions, which covers C runtime errors and
  // those system codes the library can map.
  const std::error_condition condition = error.default_error_condition();
  if (condition == std::errc::address_in_use) return ErrorKind::address_in_use;
  if (condition == std::errc::permission_denied ||
      condition == std::errc::operation_not_permitted) {
    return ErrorKind::permission_denied;
  }
  if (condition == std::errc::no_space_on_device) return ErrorKind::disk_full;
  return ErrorKind::other;
}

std::string error_text(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
  wchar_t* words = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in words, hence the
  // cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.value()), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::wstring_view text(words, words != nullptr ? length : 0);
  // As the C++ library gives it: no line break, no closing full stop.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  if (!text.empty() && text.back() == L'.') text.remove_suffix(1);
  std::string utf8;
  if (!text.empty()) {
    // The first call only measures, the second converts; the length is explicit, so no NUL is
    // counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
  }
  // Freed only now, because text is a view into this buffer.
  if (words != nullptr) LocalFree(words);
  return utf8.empty() ? error.message() : utf8;
}

}  // namespace platform
