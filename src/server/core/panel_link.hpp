#pragma once
// A server started by the panel lives only as long as that panel: an unseen server that
// its owner believes stopped would go on publishing the shared folders.

namespace server {

// When the panel named itself in PANEL_PID_VARIABLE: watches that parent and our standard
// input (the panel closes it to ask for a stop), both ending in a termination request.
// False when that panel is gone already. A server started by hand runs on as before.
bool follow_panel();

}  // namespace server
