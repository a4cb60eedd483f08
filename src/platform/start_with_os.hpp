#pragma once
// Starting the panel, minimised, whenever the owner signs in: a Startup-folder shortcut
// on Windows, an XDG autostart entry on Linux.
#include <filesystem>

namespace platform {

struct StartupTarget {
  std::filesystem::path executable;   // started with --minimized
  std::filesystem::path working_dir;  // the folder that holds it
};

// Creates or rewrites the start-up entry (enable) or removes it, under config_home
// (platform/config_home.hpp). Throws std::exception with the reason when it cannot.
void set_start_with_os(bool enable, const StartupTarget& target,
                       const std::filesystem::path& config_home);

}  // namespace platform
