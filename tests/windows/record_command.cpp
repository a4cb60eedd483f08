// Stands in for attrib and powershell under wine (scripts/check-windows): appends the
// command line it was started with, exactly as Windows handed it over, to the file that
// CELVARA_RECORD names, one UTF-8 line per start.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
  wchar_t file[MAX_PATH];
  if (GetEnvironmentVariableW(L"CELVARA_RECORD", file, MAX_PATH) == 0) return 2;
  const std::wstring line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), size,
                      nullptr, nullptr);
  FILE* out = _wfopen(file, L"ab");
  if (out == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fclose(out);
  return 0;
}
