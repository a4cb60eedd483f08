/*
 * Reads the panel's process id from the environment and starts the watches that depend on it.
 */
#include "server/core/panel_link.hpp"

#include "platform/parent_watch.hpp"
#include "platform/paths.hpp"
#include "settings/server_record.hpp"

namespace server {

bool follow_panel() {
  const auto variable = platform::env(settings::PANEL_PID_VARIABLE);
  if (!variable) return true;
  const auto panel = settings::parse_panel_pid(*variable);
  // An unreadable id counts as none.
  if (!panel) return true;
  platform::watch_standard_input();
  return platform::watch_parent(*panel);
}

}  // namespace server
