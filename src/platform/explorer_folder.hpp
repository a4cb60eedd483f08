#pragma once
// The home shared folder in the Windows file explorer: the cloud icon through a hidden
// "cloud.ico" and "desktop.ini", and a pin in Quick Access through PowerShell's
// shell.application. Only files and commands, so it also runs, against stand-in
// programs, where tests run.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.hpp"

namespace platform {

inline constexpr const char* FOLDER_ICON = "cloud.ico";
inline constexpr const char* DESKTOP_INI = "desktop.ini";
inline constexpr const char* DESKTOP_INI_TEXT = "[.ShellClassInfo]\r\nIconResource=cloud.ico,0\r\n";
inline constexpr std::chrono::seconds ATTRIB_WAIT{15};
inline constexpr std::chrono::seconds PIN_WAIT{60};

// attrib with its flags ("+h", "-s", ...) and one path.
Command attrib_command(const std::vector<std::string>& flags, const std::filesystem::path& target);
// powershell -Command "<script>": pins the folder (a single-quoted literal) to Quick Access.
Command quick_access_pin_command(const std::filesystem::path& folder);

// Puts the icon (the bytes of an .ico) into the folder when it has none, writes
// desktop.ini anew and sets the attributes by which Explorer reads them. False when
// desktop.ini cannot be written; a failed icon copy and the commands' outcomes are ignored.
bool decorate_for_explorer(const std::filesystem::path& folder, std::string_view icon);

// Runs the pin and waits for PowerShell; its outcome is not looked at.
void pin_to_quick_access(const std::filesystem::path& folder);

}  // namespace platform
