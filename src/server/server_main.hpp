#pragma once

namespace server {

// The server mode: sets up the module state, listens on 0.0.0.0 at the configured
// port and serves until terminated. Returns the process exit status.
int run_server();

}  // namespace server
