#pragma once
// Where the desktop keeps per-user settings that the panel adds to (start-up entries,
// file manager bookmarks).
#include <filesystem>

namespace platform {

// APPDATA on Windows; $XDG_CONFIG_HOME, else ~/.config, on Linux. Empty when unknown.
std::filesystem::path user_config_home();

}  // namespace platform
