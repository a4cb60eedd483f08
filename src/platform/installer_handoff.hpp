#pragma once
// Handing a verified update installer over, as commands. Windows: a hidden PowerShell
// that runs the installer, waits for it to end and deletes it. Linux: the desktop's own
// package installer, opened on the package. Only texts and commands, so tests read them.
#include <filesystem>
#include <string>

#include "platform/command.hpp"

namespace platform {

// "$path = '<installer>'; Start-Process ...": the installer as a single-quoted literal.
std::string installer_handoff_script(const std::filesystem::path& installer);
// powershell -Command "<script>".
Command installer_handoff_command(const std::filesystem::path& installer);
// xdg-open "<package>".
Command package_installer_command(const std::filesystem::path& package);

}  // namespace platform
