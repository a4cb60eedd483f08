#pragma once
// The Windows side of starting with the OS: a shortcut "Celvara.lnk" in the owner's
// Startup folder, written by PowerShell's WScript.Shell. Only files and commands, so it
// also runs, against stand-in programs, where tests run.
#include <chrono>
#include <filesystem>

#include "platform/command.hpp"
#include "platform/start_with_os.hpp"

namespace platform {

// Under APPDATA.
inline constexpr const char* STARTUP_SUBFOLDER = "Microsoft/Windows/Start Menu/Programs/Startup";
inline constexpr const char* STARTUP_SHORTCUT = "Celvara.lnk";
// An older start-up script that is never written again, only removed.
inline constexpr const char* STARTUP_SCRIPT = "Celvara.vbs";
inline constexpr std::chrono::seconds POWERSHELL_WAIT{60};

// powershell -Command "<script>": creates the shortcut with target, "--minimized" and the
// working directory, every path a single-quoted literal.
Command startup_shortcut_command(const std::filesystem::path& shortcut,
                                 const StartupTarget& target);

// Removes the old script at every call, then writes the shortcut anew (enable) or removes
// it. Throws when APPDATA is unknown, a file cannot be removed or PowerShell cannot start.
void update_startup_shortcut(bool enable, const StartupTarget& target,
                             const std::filesystem::path& appdata);

}  // namespace platform
