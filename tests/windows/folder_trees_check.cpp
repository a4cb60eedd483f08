// The Windows tree walk run for real under wine (scripts/check-windows): a folder tree
// grown past MAX_PATH is measured and removed through long-form paths.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/folder_trees.hpp"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok:   " : "FALLA:", what);
  if (!ok) ++failures;
}

bool make_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, "x", 1, &written, nullptr);
  CloseHandle(file);
  return true;
}

}  // namespace

int main() {
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  const std::filesystem::path top = std::filesystem::path(here) / L"arbol";
  const std::wstring long_top = L"\\\\?\\" + top.wstring();
  // Ten levels of 100 characters, a file in each: past MAX_PATH from the fourth on.
  bool made = CreateDirectoryW(long_top.c_str(), nullptr) != 0;
  std::wstring at = long_top;
  for (int level = 0; level < 10 && made; ++level) {
    at += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + level));
    made = CreateDirectoryW(at.c_str(), nullptr) != 0 && make_file(at + L"\\f.txt");
  }
  check(made, "a tree past MAX_PATH is made");

  std::error_code ec;
  auto deepest = platform::deepest_path(top, 100000, 1000, ec);
  check(!ec && deepest.whole && deepest.length == 10 * 101 - 1 + 6,
        "its deepest path is measured past MAX_PATH");
  deepest = platform::deepest_path(top, platform::path_limit(), 1000, ec);
  check(!ec && deepest.length >= platform::path_limit(), "the walk stops at the limit");

  check(platform::remove_tree(top, ec), "the tree is removed");
  check(GetFileAttributesW(long_top.c_str()) == INVALID_FILE_ATTRIBUTES, "nothing of it is left");
  check(platform::remove_tree(top, ec), "removing what is gone is no failure");
  std::printf("%d fallos\n", failures);
  return failures == 0 ? 0 : 1;
}
