#include "platform/windows/win32.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "platform/real_paths.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The final path of an existing file or folder, junctions and links followed.
bool final_path(const fs::path& path, fs::path& out) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  if (n == 0 || n >= buffer.size()) return false;
  std::wstring text(buffer.data(), n);
  // "\\?\C:\x" and "\\?\UNC\server\share\x": the plain forms the rest of the code uses.
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
    text = L"\\\\" + text.substr(8);
  else if (text.rfind(L"\\\\?\\", 0) == 0)
    text = text.substr(4);
  out = fs::path(text);
  return true;
}

bool same_element(const fs::path& a, const fs::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

fs::path real_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  absolute = absolute.lexically_normal();
  // The deepest part that exists is resolved; what does not exist yet follows as written.
  fs::path existing = absolute;
  std::vector<fs::path> missing;
  for (;;) {
    fs::path resolved;
    if (final_path(existing, resolved)) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
      return resolved.lexically_normal();
    }
    if (!existing.has_relative_path()) return absolute;
    if (existing.has_filename()) missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

bool real_path_within(const fs::path& base, const fs::path& target) {
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // the empty element a trailing separator leaves
    if (t == target.end() || !same_element(*b, *t)) return false;
    ++t;
  }
  return true;
}

}  // namespace platform
