/*
 * Hands the start-with-the-system setting to the XDG autostart entry, with its arguments
 * unchanged.
 */
#include "platform/start_with_os.hpp"
#include "platform/xdg_autostart.hpp"

namespace platform {

void set_start_with_os(bool enable, const StartupTarget& target,
                       const std::filesystem::path& config_home) {
  update_autostart_entry(enable, target, config_home);
}

}  // namespace platform
