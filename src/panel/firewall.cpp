// The firewall row of the wizard and the advanced panel: whether the server's port is
// let through, and the elevated request that opens it.
#include <QTimer>

#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/screens/advanced_screen.hpp"
#include "platform/firewall.hpp"
#include "settings/port.hpp"

namespace panel {
namespace {

constexpr int REFRESH_AFTER_ADD_MS = 3000;

}  // namespace

int App::firewall_port() const {
  // The port the server will listen on: the one being typed once it is valid (the stored
  // one otherwise), so a rule is never asked for a port the wizard is about to replace.
  const auto [valid, port] = settings::validate_port_number(port_var_.get().toStdString());
  return valid ? port : settings_port();
}

bool App::check_firewall_status() {
  try {
    return platform::firewall_rule_exists(firewall_port(), options_.firewall);
  } catch (...) {
    return false;
  }
}

void App::add_firewall_rule(bool prompt_if_failed) {
  bool started = false;
  try {
    started = platform::add_firewall_rule(firewall_port(), options_.firewall);
  } catch (...) {
  }
  if (!started) {
    if (prompt_if_failed) {
      dialogs::show_error(this, "Error", "No se pudo configurar el Firewall.",
                          {.object_name = "firewall_error_box"});
    }
    return;
  }
  QTimer::singleShot(REFRESH_AFTER_ADD_MS, this, &App::update_firewall_ui);
}

void App::update_firewall_ui() {
  if (advanced_screen_ == nullptr) return;  // the advanced panel is not shown
  advanced_screen_->show_firewall_state(check_firewall_status());
}

}  // namespace panel
