/*
 * Lists one folder with a single find loop and turns each record into an entry with name, size and
 * flags. Entries with the reparse attribute get a second look through a handle, so that they are
 * described by their target. Windows errors are translated on the way out, both when the search
 * cannot start and when it breaks off midway.
 */
#include "platform/windows/win32.hpp"

#include "platform/folder_listing.hpp"

namespace platform {

namespace {

// Common failures become portable std::errc values that callers can compare on any platform; the
// rest keep their Windows number in the system category.
std::error_code from_win32(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

// A link or junction: what it leads to decides, as when the entry is opened.
void follow_reparse_point(const std::filesystem::path& path, FolderEntry& entry) {
  // Cleared first, so a link whose target cannot be opened is still listed, as a non-folder of
  // size 0 with the hidden flag of the link itself.
  entry.is_dir = false;
  entry.size = 0;
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through to the target, and the backup flag
  // lets that target be a folder.
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info)) {
    entry.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.hidden = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
    if (!entry.is_dir)
      entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(handle);
}

}  // namespace

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data{};
  const std::filesystem::path pattern = folder / L"*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    ec = from_win32(GetLastError());
    return entries;
  }
  do {
    const std::wstring_view name(data.cFileName);
    // In a do-while loop, continue still evaluates the condition, so the search moves on to the
    // next record.
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = std::filesystem::path(std::wstring(name));
    entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!entry.is_dir)
      entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.is_link = true;
      follow_reparse_point(folder / entry.name, entry);
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  // Read before FindClose, which may overwrite it. ERROR_NO_MORE_FILES is the normal end; after
  // another error the entries gathered so far are returned along with ec.
  const DWORD last = GetLastError();
  if (last != ERROR_NO_MORE_FILES) ec = from_win32(last);
  FindClose(find);
  return entries;
}

}  // namespace platform
