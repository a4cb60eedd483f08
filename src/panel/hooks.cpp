// Steps that belong to features still to come. Each does nothing yet, so the
// start-up sequence and the server control already call them in their places.
#include "panel/app.hpp"

namespace panel {

void App::setup_user_folder() {}
void App::cleanup_temp_installers() {}
void App::check_for_updates_async() {}
void App::show_update_available(const std::string&, const std::string&) {}
void App::on_update_downloaded(const std::string&, const std::string&) {}
void App::on_update_download_failed() {}
void App::manage_windows_startup(bool) {}

}  // namespace panel
