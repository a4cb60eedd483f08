#pragma once
// What the panel needs from its surroundings; tests replace each part.
#include <QString>
#include <filesystem>
#include <functional>

#include "desktop/update_options.hpp"
#include "net/endpoints.hpp"
#include "net/upnp_options.hpp"
#include "platform/firewall.hpp"

namespace panel {

struct AppOptions {
  std::filesystem::path config_dir;  // the data directory (settings::get_config_dir)
  QString server_executable;         // started with --run-server; empty: this program
  QString resource_dir = ":/icons";  // holds cloud.ico and cloud_green.ico
  std::filesystem::path home_dir;    // empty: the user's home directory
  // Start-up entry and file manager bookmarks go under it; empty: the desktop's own
  // (platform::user_config_home).
  std::filesystem::path config_home;
  net::Endpoints endpoints;
  desktop::UpdateOptions updates;
  std::function<bool()> tray_available;  // empty: ask the desktop
  platform::FirewallProbe firewall;
  net::upnp::Options upnp;  // the router port mapping; an empty client: the LAN's routers
};

}  // namespace panel
