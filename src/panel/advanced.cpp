// The advanced panel: every setting on one screen, and its start/stop button.
#include "panel/app.hpp"
#include "panel/screens/advanced_screen.hpp"

namespace panel {

void App::show_advanced_mode() {
  clear_container();
  advanced_screen_ = new AdvancedScreen(*this);
  place_screen(advanced_screen_);
  render_advanced_ips();
  render_users();
  update_firewall_ui();
}

void App::exit_advanced_mode() {
  if (server_running()) {
    show_server_active();
  } else {
    show_server_stopped_options();
  }
}

void App::toggle_server_in_advanced() {
  if (server_running()) {
    stop_server_process();
  } else {
    start_server_process();
  }
  // Drawn anew, so the state, the button, the addresses and the port field follow.
  show_advanced_mode();
}

}  // namespace panel
