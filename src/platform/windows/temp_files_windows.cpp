// Temporary files on Windows: wide-character Win32 calls, handed out as CRT descriptors.
#include "platform/windows/win32.hpp"

#include <fcntl.h>
#include <io.h>

#include <random>
#include <string>

#include "platform/temp_files.hpp"

namespace platform {
namespace {

// Call it right after the failure: another Win32 call may overwrite the thread's last error.
std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

std::wstring random_suffix() {
  static constexpr wchar_t ALPHABET[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The array holds 36 characters and a terminating null, 37 in all; the bounds are inclusive, so
  // the last index is 37 - 2 = 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET / sizeof ALPHABET[0] - 2);
  std::wstring suffix(12, L'x');
  for (wchar_t& c : suffix) c = ALPHABET[pick(generator)];
  return suffix;
}

// CREATE_NEW checks and creates in one step, so two callers can never get the same file. Only a
// taken name is tried again, up to 100 times; other errors end the search at once.
int open_unique(const std::filesystem::path& dir, const std::wstring& prefix, DWORD access,
                DWORD flags, int crt_flags, std::filesystem::path& created, std::error_code& ec) {
  ec.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = dir / (prefix + random_suffix());
    HANDLE handle = CreateFileW(candidate.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      ec = last_error();
      return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure the handle is still ours, so it is closed here and the new file deleted.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags | _O_BINARY);
    if (fd < 0) {
      ec = std::make_error_code(std::errc::too_many_files_open);
      CloseHandle(handle);
      DeleteFileW(candidate.c_str());
      return -1;
    }
    created = std::move(candidate);
    return fd;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return -1;
}

}  // namespace

int create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                       std::filesystem::path& created, std::error_code& ec) {
  // A path built from char8_t text is read as UTF-8; plain char would go through the system's code
  // page.
  const std::u8string utf8(prefix.begin(), prefix.end());
  return open_unique(dir, std::filesystem::path(utf8).wstring(), GENERIC_WRITE,
                     FILE_ATTRIBUTE_NORMAL, _O_WRONLY, created, ec);
}

int create_anonymous_file(const std::filesystem::path& dir, std::error_code& ec, Nameless) {
  // The system removes the file when its last handle closes, whatever happens to us.
  std::filesystem::path created;
  // The file does have a name while open, but created is dropped, so callers get only the
  // descriptor. The Nameless choice changes nothing here.
  return open_unique(dir, L".celvara-tmp-", GENERIC_READ | GENERIC_WRITE,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, _O_RDWR, created, ec);
}

}  // namespace platform
