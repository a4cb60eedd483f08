#pragma once
// The router's answer put in place without a router, so each state of the external
// address card can be drawn and checked on its own.
#include "panel/app.hpp"

namespace panel {

class AppProbe {
 public:
  static void set_upnp_state(App& app, bool active, bool checking) {
    app.upnp_active_ = active;
    app.upnp_checking_ = checking;
  }
};

}  // namespace panel
