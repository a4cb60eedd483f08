/*
 * Keeps one folder open and works on the files in it by name. The open handle serves only to pin
 * the folder; the work itself goes through paths, each joined from the stored folder path and a
 * UTF-8 name. Destroying the object closes the handle and lets the folder be renamed or removed
 * again.
 */
#include "platform/windows/win32.hpp"

#include "platform/folder_handle.hpp"
#include "platform/paths.hpp"
#include "platform/rename.hpp"
#include "platform/temp_files.hpp"

namespace platform {

// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. On failure the result is null
// and ec holds the Windows error.
std::unique_ptr<FolderHandle> FolderHandle::open(const std::filesystem::path& folder,
                                                 std::error_code& ec) {
  ec.clear();
  // No FILE_SHARE_DELETE: while we hold the folder nobody renames or removes it, so
  // its path stays right for every call below.
  HANDLE handle =
      CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ec = {static_cast<int>(GetLastError()), std::system_category()};
    return nullptr;
  }
  std::unique_ptr<FolderHandle> held(new FolderHandle);
  held->path_ = folder;
  held->handle_ = reinterpret_cast<long long>(handle);
  return held;
}

FolderHandle::~FolderHandle() {
  // The handle is stored as an integer, and -1 is INVALID_HANDLE_VALUE in that form.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int FolderHandle::create_unique(std::string_view prefix, std::string& name, std::error_code& ec) {
  std::filesystem::path created;
  const int fd = create_unique_file(path_, prefix, created, ec);
  // Only the last path component is handed back, the form the other methods join to path_; on
  // failure name stays untouched.
  if (fd >= 0) name = path_to_utf8(created.filename());
  return fd;
}

bool FolderHandle::has(const std::string& name) const {
  return GetFileAttributesW((path_ / path_from_utf8(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderHandle::rename_replacing(const std::string& from, const std::string& to,
                                    std::error_code& ec) {
  return platform::rename_replacing(path_ / path_from_utf8(from), path_ / path_from_utf8(to), ec);
}

bool FolderHandle::remove(const std::string& name, std::error_code& ec) {
  ec.clear();
  if (DeleteFileW((path_ / path_from_utf8(name)).c_str())) return true;
  const DWORD error = GetLastError();
  // A name that is already gone counts as removed, with ec left clear.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  ec = {static_cast<int>(error), std::system_category()};
  return false;
}

}  // namespace platform
