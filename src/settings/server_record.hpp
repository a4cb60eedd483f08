#pragma once
// What the panel and the server it starts agree on besides the settings: the variable by
// which the panel names itself to its child, and the record a running server keeps in
// the data directory so a later panel can tell whether a busy port is one of ours.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Set by the panel to its own process id: the server then ends with that panel.
inline constexpr const char* PANEL_PID_VARIABLE = "CELVARA_PANEL_PID";
// Kept open and locked by the running server (platform::HeldFile).
inline constexpr const char* SERVER_RECORD_FILE_NAME = "server.pid";

struct ServerRecord {
  std::int64_t pid = 0;
  std::uint64_t start_time = 0;  // platform::process_start_time of pid
  int port = 0;

  bool operator==(const ServerRecord&) const = default;
};

std::string format_server_record(const ServerRecord& record);
// nullopt for anything that is not a whole record with a plausible process id and port.
std::optional<ServerRecord> parse_server_record(std::string_view text);

// The panel's process id from the variable's text; nullopt when it names no process.
std::optional<std::int64_t> parse_panel_pid(std::string_view text);

}  // namespace settings
