#pragma once
// security_log.json: one access record per sign-in attempt, newest first, with the
// activity of each signed-in session under its record. Best effort: nothing here
// ever changes the answer to a request. A sign-in's record is on disk before its
// answer goes out; activity entries, and locked attempts counted on an earlier record
// of their address, follow within about a second. What bounds the file and the
// memory it takes: see LogWriter.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "server/core/client_profile.hpp"
#include "server/core/log_writer.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"

namespace server {

inline constexpr long long LOG_RETENTION_SECONDS = 2592000;  // 30 days

// Header text is stored up to this many bytes, and an activity entry's details up to
// MAX_STORED_DETAILS_BYTES; a longer text is cut there and ends in CUT_MARK.
inline constexpr std::size_t MAX_STORED_HEADER_BYTES = 1024;
inline constexpr std::size_t MAX_STORED_DETAILS_BYTES = 2048;
inline constexpr const char* CUT_MARK = "...[recortado]";

// Of the counted attempts of one address, the first REPEATS_KEPT of every
// REPEAT_WINDOW_SECONDS get a record each; the others are counted in the last of those.
inline constexpr int REPEATS_KEPT = 10;
inline constexpr std::int64_t REPEAT_WINDOW_SECONDS = 300;
// Addresses whose window is tracked at once; past that, attempts are all recorded
// (the file's cap still bounds them).
inline constexpr std::size_t MAX_REPEAT_ADDRESSES = 4096;

// Header or file-name bytes as text JSON can carry: valid UTF-8 unchanged, anything
// else read byte by byte as ISO-8859-1, so nothing received is lost or refused.
std::string as_utf8_text(std::string_view bytes);

// as_utf8_text cut at a character boundary to at most max_bytes, CUT_MARK added where
// something was cut.
std::string stored_text(std::string_view bytes, std::size_t max_bytes);

// Local date and time of a moment, "%Y-%m-%d %H:%M:%S", and its reading back; nullopt
// for text that is not such a date.
std::string log_timestamp(std::int64_t when);
std::optional<std::int64_t> parse_log_timestamp(std::string_view text);

// The file's layout: indent 4, pure ASCII with \u escapes, no final line break.
std::string log_file_text(const nlohmann::ordered_json& records);

class SecurityLog {
 public:
  // now gives seconds since the epoch (injected for tests).
  SecurityLog(std::filesystem::path file, std::function<double()> now);

  // Returns once the record is written or given up. A counted attempt (one refused
  // without a look at the password) past the address's REPEATS_KEPT in the window is
  // only counted, and this returns at once.
  void log_access(const std::string& client_ip, std::string_view outcome, const http::Request& req,
                  const std::optional<std::string>& session_id, bool counted = false);

  // Adds an entry to the record of the session's sign-in, if there still is one.
  // Queued: returns at once.
  void log_activity(const Session& session, std::string_view action, std::string_view details);

  // Returns once everything logged so far is written or given up.
  void flush() { writer_.flush(); }

 private:
  // Whether an attempt of the address at now gets a record of its own.
  bool keeps_record(const std::string& address, std::int64_t now);

  struct Window {
    std::int64_t start = 0;
    int kept = 0;
  };
  std::function<double()> now_;
  std::mutex windows_lock_;
  std::unordered_map<std::string, Window> windows_;
  LogWriter writer_;
};

}  // namespace server
