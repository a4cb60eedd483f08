/*
 * Turns starting with the system on or off by handing the request unchanged to the startup
 * shortcut code.
 */
#include "platform/start_with_os.hpp"
#include "platform/startup_shortcut.hpp"

namespace platform {

void set_start_with_os(bool enable, const StartupTarget& target,
                       const std::filesystem::path& config_home) {
  update_startup_shortcut(enable, target, config_home);
}

}  // namespace platform
