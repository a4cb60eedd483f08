/*
 * Opens a file for reading and hands it over as a C runtime descriptor with its size and
 * modification time. Size, time and attributes are read from the open handle, not from the path,
 * so they describe the very file that will be sent even if the path is renamed meanwhile. Each
 * failure sets ec, and closes the handle if one was opened.
 */
#include "platform/windows/win32.hpp"

#include <fcntl.h>
#include <io.h>

#include "platform/file_reading.hpp"

namespace platform {

namespace {

// Gives common failures portable codes that callers can compare with std::errc; a file locked by
// another program counts as permission denied. Others keep their Win32 number.
std::error_code from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

}  // namespace

OpenedFile open_for_sending(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  // Share everything, so a file being sent can still be renamed or deleted on the PC.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ec = from_win32(GetLastError());
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    // The error is read before CloseHandle, which could overwrite it.
    ec = from_win32(GetLastError());
    CloseHandle(handle);
    return {};
  }
  // Only disk files pass: a pipe or a device has no fixed size to announce.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    ec = std::make_error_code((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                  ? std::errc::is_a_directory
                                  : std::errc::invalid_argument);
    CloseHandle(handle);
    return {};
  }
  // The HTTP layer reads C runtime descriptors; the descriptor owns the handle from here.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ec = std::make_error_code(std::errc::too_many_files_open);
    CloseHandle(handle);
    return {};
  }
  OpenedFile file;
  file.fd = fd;
  file.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns steps since 1601-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  constexpr std::uint64_t EPOCH_DIFFERENCE_TICKS = 116444736000000000ULL;
  // Signed, so times before 1970 come out negative. For example, 10,000,000 ticks past the epoch
  // times 100 is 1,000,000,000 ns, one second.
  file.mtime_ns =
      (static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(EPOCH_DIFFERENCE_TICKS)) * 100;
  return file;
}

void close_file(int fd) {
  // Closing the descriptor closes the Win32 handle under it too; a negative one is ignored.
  if (fd >= 0) _close(fd);
}

}  // namespace platform
