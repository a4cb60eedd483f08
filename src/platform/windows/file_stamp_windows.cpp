#include "platform/windows/win32.hpp"

#include "platform/file_stamp.hpp"

namespace platform {

namespace {

// FILETIME counts 100 ns ticks from 1601.
long long epoch_ns(const FILETIME& time) {
  constexpr long long TICKS_1601_TO_1970 = 116444736000000000LL;
  const long long ticks = static_cast<long long>(
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - TICKS_1601_TO_1970) * 100;
}

}  // namespace

// Opened for its attributes only, sharing everything, and closed at once, so the
// panel's replace of the same file is never held up; the handle gives the file's
// identity and its change time, which a rewrite moves even when the writer puts the
// modification time back.
std::optional<FileStamp> file_stamp(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool read = GetFileInformationByHandle(handle, &info) &&
                    GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(handle);
  if (!read) return std::nullopt;
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified_ns = epoch_ns(info.ftLastWriteTime);
  FILETIME changed;
  changed.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart);
  changed.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart >> 32);
  stamp.changed_ns = epoch_ns(changed);
  return stamp;
}

}  // namespace platform
