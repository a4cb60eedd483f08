#pragma once
// The Linux side of starting with the OS: an XDG autostart entry, which every desktop
// that follows the freedesktop rules starts at sign-in.
#include <filesystem>
#include <string>

#include "platform/start_with_os.hpp"

namespace platform {

// Under the config home: autostart/Celvara.desktop.
inline constexpr const char* AUTOSTART_SUBFOLDER = "autostart";
inline constexpr const char* AUTOSTART_ENTRY = "Celvara.desktop";

// The desktop entry that starts target with --minimized in its folder. Paths are quoted
// and escaped as the desktop entry format asks; throws std::invalid_argument for a path
// that the format cannot carry (not UTF-8, or holding control characters).
std::string autostart_entry(const StartupTarget& target);

// Writes the entry (enable; only when its content changes) or removes it. Throws when the
// config home is unknown or a file cannot be written or removed.
void update_autostart_entry(bool enable, const StartupTarget& target,
                            const std::filesystem::path& config_home);

}  // namespace platform
