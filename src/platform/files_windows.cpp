// File primitives on Windows: wide-character Win32 calls throughout.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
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

bool is_existing_directory(const std::filesystem::path& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Share everything, delete included, so a read never blocks the panel's replace
  // outright; where the file system still refuses to replace an open file, the
  // writer retries for a moment (write_file_atomic).
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::error_code& ec) {
  ec.clear();
  std::wstring temp_name;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp_name = temp_name_for(path);
    raw = CreateFileW(temp_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
  if (!file.close()) return fail();
  // An open target (the server reading it, a virus scanner) can make the replace fail
  // with a sharing error; reads are short, so retry briefly before giving up.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp_name.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (attempt >= 10 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      return fail();
    }
    Sleep(20);
  }
}

}  // namespace platform
