// Opening the security log window from the panel; the window itself is under windows/.
#include "panel/security_logs.hpp"

#include "net/geolocation.hpp"
#include "panel/windows/location_cache.hpp"
#include "panel/windows/security_log_window.hpp"
#include "settings/config_dir.hpp"

namespace panel {

std::filesystem::path security_log_file(const App& app) {
  return app.config_file().parent_path() / settings::SECURITY_LOG_FILE_NAME;
}

void App::show_security_logs() {
  for (auto* open : findChildren<SecurityLogWindow*>(Qt::FindDirectChildrenOnly)) {
    if (!open->isVisible()) continue;  // closing, gone once back in the event loop
    open->raise();
    open->activateWindow();
    return;
  }
  if (!ip_cache_) {
    ip_cache_ = std::make_shared<LocationCache>(
        [endpoints = options_.endpoints](const std::string& ip, const std::atomic<bool>& cancel) {
          return net::locate_ip(ip, endpoints, &cancel);
        });
  }
  auto* window = new SecurityLogWindow(security_log_file(*this), ip_cache_, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Modal without a nested loop of its own: the panel's loop keeps delivering the look-ups.
  window->setWindowModality(Qt::ApplicationModal);
  window->move(x() + width() / 2 - window->width() / 2, y() + height() / 2 - window->height() / 2);
  window->show();
}

}  // namespace panel
