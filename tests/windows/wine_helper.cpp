// What the server suite cannot do from Linux to a server under wine, done from inside
// wine with the Windows calls themselves (scripts/test-windows builds it):
//   wine_helper stop DATA_DIR        the named stop event, as the panel stops its server
//   wine_helper terminate DATA_DIR   TerminateProcess, as when the stop is not heard
//   wine_helper hide PATH...         the hidden attribute, as Explorer sets it
// Paths come as Linux paths, reached through wine's Z: drive. Exit 0 when done.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/held_file.hpp"
#include "platform/other_process.hpp"
#include "settings/server_record.hpp"

namespace {

std::filesystem::path from_linux(const std::string& path) {
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(
                        CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0)),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                      static_cast<int>(wide.size()));
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return std::filesystem::path(L"Z:" + wide);
}

// The server the data directory's record names, checked as the panel checks it.
std::unique_ptr<platform::OtherProcess> recorded_server(const std::filesystem::path& data_dir) {
  const auto file = data_dir / settings::SERVER_RECORD_FILE_NAME;
  if (!platform::file_is_held(file)) {
    std::printf("nobody holds %ls\n", file.c_str());
    return nullptr;
  }
  const auto text = platform::read_file(file, 4096);
  const auto record = text ? settings::parse_server_record(*text) : std::nullopt;
  if (!record) {
    std::printf("no record in %ls\n", file.c_str());
    return nullptr;
  }
  auto process = platform::OtherProcess::open(record->pid);
  if (!process || process->start_time() != record->start_time) {
    std::printf("process %lld is not the recorded one\n", static_cast<long long>(record->pid));
    return nullptr;
  }
  return process;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "stop" || mode == "terminate") && argc == 3) {
    auto server = recorded_server(from_linux(argv[2]));
    if (!server) return 1;
    const bool asked = mode == "stop" ? server->ask_to_stop() : server->terminate();
    if (!asked || !server->wait_for_exit(std::chrono::seconds(20))) {
      std::printf("%s: the server did not end\n", mode.c_str());
      return 1;
    }
    return 0;
  }
  if (mode == "hide" && argc > 2) {
    for (int i = 2; i < argc; ++i) {
      const auto path = from_linux(argv[i]);
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES ||
          !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
        std::printf("cannot hide %ls: %lu\n", path.c_str(), GetLastError());
        return 1;
      }
    }
    return 0;
  }
  std::printf("uso: wine_helper stop|terminate DATA_DIR | hide PATH...\n");
  return 2;
}
