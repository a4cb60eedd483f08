// The home shared folder at every start; desktop/home_folder.cpp does the work.
#include <filesystem>

#include "desktop/home_folder.hpp"
#include "panel/app.hpp"
#include "platform/paths.hpp"

namespace panel {

void App::setup_user_folder() {
  desktop::HomeFolder home;
  home.home_dir = platform::path_to_utf8(std::filesystem::path(options_.home_dir).make_preferred());
  home.folder = home_shared_folder();
  home.icon = get_resource_path(ICON_STOPPED);
  home.private_dir = options_.config_dir;
  home.config_home = options_.config_home;
  if (!desktop::setup_user_folder(config_, home)) return;
  try {
    save_config();
  } catch (const std::exception&) {
    // Like every step of the folder's set-up, a failed save leaves the start alone; the
    // next change saves again.
  }
}

}  // namespace panel
