// Paths on Windows: wide-character Win32 calls, UTF-8 at the interface.
#include "platform/windows/win32.hpp"

// After windows.h: these depend on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

#include "platform/paths.hpp"

namespace platform {
namespace {

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminating null is counted and text holds exactly size bytes. Empty input returns early because
// the conversion call rejects a length of zero.
std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// Asks again until the value fits, since it can grow between two calls. A value of 300 characters
// makes the first call return 301; the buffer grows to 301, the next call returns 300, and the
// text is trimmed to that.
std::optional<std::wstring> wide_env(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD size =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) {
      // Unset, or set to an empty text: both count as absent.
      return std::nullopt;
    }
    if (size < value.size()) {
      value.resize(size);
      return value;
    }
    value.resize(size);  // size includes the terminating null here
  }
}

}  // namespace

std::wstring utf8_to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // Unlike the environment call, this one never tells the size it needs: a cut name just returns
    // the buffer's size. So the room doubles from MAX_PATH: 260, 520, 1040 and so on.
    const DWORD size =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "cannot locate the executable");
    }
    // A full buffer means the name was cut short; try again with more room.
    if (size < buffer.size()) {
      buffer.resize(size);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> env(const char* name) {
  const auto value = wide_env(utf8_to_wide(name).c_str());
  if (!value) return std::nullopt;
  return to_utf8(*value);
}

std::filesystem::path home_dir() {
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) {
    // The path takes its own copy of the text, so the system's buffer can be freed before
    // returning.
    std::filesystem::path home(folder);
    CoTaskMemFree(folder);
    return home;
  }
  // The buffer is the caller's to free even when the call fails; a null pointer is accepted.
  CoTaskMemFree(folder);
  if (auto profile = wide_env(L"USERPROFILE")) return std::filesystem::path(*profile);
  return {};
}

std::filesystem::path default_data_base() {
  return home_dir();
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(utf8_to_wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  // On Windows native() is the wide text itself, so no code page conversion comes between.
  return to_utf8(path.native());
}

}  // namespace platform
