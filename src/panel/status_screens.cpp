// The everyday screens once set up: server active (addresses, QR codes) and server stopped.
#include "panel/screens/status_screens.hpp"
#include "net/addresses.hpp"
#include "panel/app.hpp"

namespace panel {

// Answers from the widget tree instead of a flag: true only while a direct child of
// main_container_ bears this object name, and false while there is no container yet. The name must
// match the one the screen carries, or this turns false without any error.
bool App::active_screen_shown() const {
  return main_container_ != nullptr &&
         main_container_->findChild<QWidget*>("server_active_screen", Qt::FindDirectChildrenOnly) !=
             nullptr;
}

// Reads the port and both addresses once, after emptying the container, so the three cards of one
// screen agree on the port. The screen is wired before it is placed.
void App::show_server_active() {
  clear_container();
  const int port = settings_port();
  const std::string local_ip = get_local_ip();
  const std::string public_ip = get_public_ip();
  auto* screen = new ServerActiveScreen(
      {address_card(0, "IP Localhost", net::LOCALHOST, port, false, false),
       address_card(1, "IP Red Local (WiFi / LAN)", local_ip, port, false, false),
       address_card(2, "IP Externa", public_ip, port, true, false)});
  connect(screen, &ServerActiveScreen::stop_requested, this, &App::stop_server_and_show_options);
  connect(screen, &ServerActiveScreen::wizard_requested, this,
          &App::start_wizard_from_active_server);
  connect(screen, &ServerActiveScreen::advanced_requested, this, &App::show_advanced_mode);
  place_screen(screen);
}

void App::show_server_stopped_options() {
  clear_container();
  auto* screen = new ServerStoppedScreen;
  connect(screen, &ServerStoppedScreen::start_requested, this, &App::complete_wizard_and_start);
  // A lambda because show_wizard takes a step, here 1, which the signal does not supply.
  connect(screen, &ServerStoppedScreen::wizard_requested, this, [this] { show_wizard(1); });
  connect(screen, &ServerStoppedScreen::advanced_requested, this, &App::show_advanced_mode);
  place_screen(screen);
}

}  // namespace panel
