// Asking the home router to forward the server's port while it runs, and the switch of
// the external access. The router is asked off the GUI thread (upnp_control.cpp); the
// external card shows "Comprobando..." until its answer is in.
#include "panel/app.hpp"
#include "panel/upnp_control.hpp"
#include "settings/settings_view.hpp"

namespace panel {

UpnpControl& App::upnp_control() {
  if (!upnp_control_) {
    upnp_control_ = std::make_shared<UpnpControl>(options_.upnp,
                                                  [this](bool mapped) { on_upnp_outcome(mapped); });
  }
  return *upnp_control_;
}

void App::setup_upnp(int port) {
  upnp_active_ = false;
  upnp_checking_ = true;
  // The address the LAN card shows is the one the router forwards to, and no other.
  upnp_control().map(port, get_local_ip());
  show_upnp_state();
}

void App::remove_upnp(int port) {
  upnp_checking_ = false;
  // Queued behind a mapping still under way, so that one is taken back once made.
  upnp_control().unmap(port, get_local_ip());
}

void App::on_upnp_outcome(bool mapped) {
  if (!server_running()) return;
  const bool changed = upnp_checking_ || upnp_active_ != mapped;
  upnp_checking_ = false;
  upnp_active_ = mapped;
  if (changed) show_upnp_state();
}

bool App::upnp_renewing() const {
  return upnp_control_ && upnp_control_->renewing();
}

void App::toggle_public_ip_access() {
  const bool enable = !settings::SettingsView(config_).public_ip_enabled();
  config_["enable_public_ip"] = enable;
  if (!save_edit()) {
    // The switch did not reach the file: the panel goes on as the file says.
    config_["enable_public_ip"] = !enable;
    return;
  }
  // The button exists only while the server runs; without one, no port to forward.
  if (server_running()) {
    if (enable) {
      setup_upnp(settings_port());
    } else {
      // The stop takes the mapping back; the start, with the access off, maps nothing.
      stop_server_process();
      start_server_process();
    }
  }
  render_advanced_ips();
}

}  // namespace panel
