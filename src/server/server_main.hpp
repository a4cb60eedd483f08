#pragma once

namespace server {

// Builds with test hooks read connection limits from this JSON file of the data
// directory ({"head_timeout_seconds": 2, "connection_limit": 64}), so the tests
// prove the limits in seconds; other builds never look for it.
inline constexpr const char* TEST_CONNECTIONS_FILE = "test_connections.json";

// The server mode: sets up the module state, listens on 0.0.0.0 at the configured
// port and serves until terminated. Returns the process exit status.
int run_server();

}  // namespace server
