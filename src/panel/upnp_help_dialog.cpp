// The help for a mapping the router refused, in a window of its own
// (windows/upnp_help_window.cpp).
#include "panel/app.hpp"
#include "panel/windows/upnp_help_window.hpp"

namespace panel {

void App::show_upnp_help_dialog() {
  // A child of the panel: above it, and tied to it.
  auto* dialog = new UpnpHelpWindow(settings_port(), QString::fromStdString(get_local_ip()), this);
  // Centred on the panel as it is now.
  dialog->move(x() + width() / 2 - UPNP_HELP_WIDTH / 2, y() + height() / 2 - UPNP_HELP_HEIGHT / 2);
  dialog->show();
}

}  // namespace panel
