// The advanced panel: every setting on one screen, and its start/stop button.
#include "panel/app.hpp"
#include "panel/screens/advanced_screen.hpp"

namespace panel {

void App::show_advanced_mode() {
  clear_container();
  auto* screen =
      new AdvancedScreen(server_running(), port_var_, autostart_var_, start_windows_var_);
  connect(screen, &AdvancedScreen::simple_mode_requested, this, &App::exit_advanced_mode);
  connect(screen, &AdvancedScreen::security_log_requested, this, &App::show_security_logs);
  connect(screen, &AdvancedScreen::start_stop_requested, this, &App::toggle_server_in_advanced);
  connect(screen, &AdvancedScreen::add_user_requested, this, &App::add_user);
  connect(screen, &AdvancedScreen::firewall_rule_requested, this,
          [this] { add_firewall_rule(false); });
  connect(screen, &AdvancedScreen::option_toggled, this, [this] { save_edit(); });
  advanced_screen_ = screen;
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
