// File primitives on Windows: wide-character Win32 calls throughout.
#include "platform/windows/win32.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>

#include "platform/files.hpp"
#include "platform/run_id.hpp"

namespace platform {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// A name nobody else is using; CREATE_NEW below makes sure of it.
std::wstring temp_name_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::string_view run = current_run_id();
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::wstring(run.begin(), run.end()) + L"-" +
                              std::to_wstring(++counter);
  return (path.parent_path() / (L"." + path.filename().wstring() + L".tmp-" + suffix)).wstring();
}

bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

// Held by a save that cannot replace the file in one step, between moving the old file
// aside and the new one in (write_file_atomic), and by a reader that finds no file, so
// that it never takes that moment for a missing file. Named after the file, so the
// panel's saves and the server's reads meet; a holder that died leaves it abandoned,
// which is taken as free.
class SwapLock {
 public:
  explicit SwapLock(const std::filesystem::path& path) {
    std::wstring key = std::filesystem::absolute(path).lexically_normal().wstring();
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    const std::wstring name =
        L"Local\\Celvara_Swap_" + std::to_wstring(std::hash<std::wstring>{}(key));
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex_ == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex_, 5000);
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  SwapLock(const SwapLock&) = delete;
  SwapLock& operator=(const SwapLock&) = delete;
  ~SwapLock() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

bool is_existing_directory(const std::filesystem::path& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Share everything, delete included, so a read never blocks the panel's replace
  // (write_file_atomic renames over an open file, or moves it aside).
  const auto open = [&] {
    return CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE raw = open();
  if (raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // Where the system cannot replace an open file, a save leaves the name empty between
    // its two renames, under the swap lock: with the lock, a missing file is missing.
    SwapLock lock(path);
    raw = open();
  }
  Handle file(raw);
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    if (got > max_bytes - content.size()) return std::nullopt;
    content.append(buffer, got);
  }
  return content;
}

bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // New folders inherit the ACL of the user's profile or APPDATA, which only the
  // user (and administrators) can read: that is what private means here.
  std::filesystem::path current;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    current /= part;
    if (current == current.root_path() || current == current.root_name() || part == L"." ||
        part == L"..") {
      continue;
    }
    if (is_existing_directory(current)) continue;
    if (!CreateDirectoryW(current.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS && is_existing_directory(current)) continue;
      ec = {static_cast<int>(error), std::system_category()};
      return false;
    }
  }
  return true;
}

namespace {

// FILE_RENAME_INFO as Windows 10 defines it, with Flags in place of ReplaceIfExists, and
// FileRenameInfoEx: this toolchain's headers hide both behind a version test that no
// _WIN32_WINNT value passes.
struct RenameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;

// Renames the open file over target with POSIX semantics (Windows 10 1607 and later, on
// NTFS): the name moves at once even while readers hold the old file open, and they go
// on reading the old content. The handle needs DELETE access.
bool replace_by_handle(HANDLE file, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::string buffer(sizeof(RenameInfoEx) + name_bytes, '\0');
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->Flags = RENAME_POSIX_SEMANTICS | RENAME_REPLACE_IF_EXISTS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(target.begin(), target.end(), info->FileName);
  return SetFileInformationByHandle(file, FILE_RENAME_INFO_EX, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

bool write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::error_code& ec) {
  ec.clear();
  std::wstring temp_name;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp_name = temp_name_for(path);
    raw = CreateFileW(temp_name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  Handle file(raw);
  if (!file.valid()) {
    ec = last_error();
    return false;
  }
  const auto fail = [&] {
    ec = last_error();
    if (file.valid()) file.close();
    DeleteFileW(temp_name.c_str());
    return false;
  };
  if (!write_all(file.get(), data)) return fail();
  if (!FlushFileBuffers(file.get())) return fail();
  const std::wstring target = std::filesystem::absolute(path).wstring();
  if (replace_by_handle(file.get(), target)) {
    if (!file.close()) {
      ec = last_error();
      return false;
    }
    return true;
  }
  // Older systems and file systems without POSIX semantics (FAT, network shares, wine):
  // the classic replace, which is refused while anyone holds the target open.
  if (!file.close()) return fail();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (MoveFileExW(temp_name.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return fail();
    Sleep(1);
  }
  // A busy target (the server reads config.json on every request) may never be free:
  // renaming an open file is allowed where replacing it is not, so move the old file
  // aside, the new one in, and delete the old one, which goes when its readers close
  // it. The aside name is no temporary's, so a crash in between keeps the old content.
  for (int attempt = 0;; ++attempt) {
    std::wstring aside = temp_name_for(path);
    aside.replace(aside.rfind(L".tmp-"), 5, L".old-");
    DWORD error = ERROR_SUCCESS;
    {
      SwapLock lock(path);
      if (MoveFileExW(path.c_str(), aside.c_str(), 0)) {
        if (!MoveFileExW(temp_name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
          error = GetLastError();
          MoveFileExW(aside.c_str(), path.c_str(), 0);
          SetLastError(error);
          return fail();
        }
      } else {
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND &&
            MoveFileExW(temp_name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
          return true;  // nothing to replace after all
        }
      }
    }
    if (error == ERROR_SUCCESS) {
      DeleteFileW(aside.c_str());
      return true;
    }
    if (attempt >= 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      SetLastError(error);
      return fail();
    }
    Sleep(20);
  }
}

}  // namespace platform
