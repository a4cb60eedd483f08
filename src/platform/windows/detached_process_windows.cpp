// Detached children on Windows: CreateProcessW with no console window and nothing
// inherited; its handles are closed at once, so nothing ties it to the panel.
#include "platform/windows/win32.hpp"

#include "platform/command_line.hpp"
#include "platform/detached_process.hpp"

namespace platform {

bool start_detached(const std::string& program, const std::vector<std::string>& args) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring command_line = utf8_to_wide(windows_command_line(program, args));
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace platform
