// Reparse points that lead elsewhere: symbolic links and junctions (mount points).
// Other reparse points, such as cloud-storage placeholders, are ordinary files and folders.
#include "platform/windows/win32.hpp"

#include "platform/links.hpp"

namespace platform {

bool is_link(const std::filesystem::path& path) {
  WIN32_FIND_DATAW data{};
  HANDLE found = FindFirstFileW(path.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

bool remove_link(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A link to a folder is itself a folder entry and goes like an empty folder.
  const bool folder_entry =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder_entry ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return true;
  ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
}

}  // namespace platform
