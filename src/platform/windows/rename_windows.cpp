// MoveFileExW without MOVEFILE_REPLACE_EXISTING fails when the new name is taken.
#include "platform/windows/win32.hpp"

#include "platform/rename.hpp"

namespace platform {

bool rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
  ec.clear();
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  // The system's own message, in the language of the PC.
  ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
  ec.clear();
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
}

}  // namespace platform
