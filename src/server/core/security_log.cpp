/*
 * Turns sign-in attempts and session activity into JSON entries and queues them with the log
 * writer. Addresses, headers and details are made valid UTF-8 and cut to a limit on the way.
 * log_access asks keeps_record whether a repeated attempt still earns a record of its own; one
 * that does is waited for, while counted attempts and activity are queued and left. A
 * std::exception in either logging call drops the entry and does not reach the request.
 */
#include "server/core/security_log.hpp"

#include <cmath>
#include <exception>

#include "platform/local_time.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace server {

namespace {

std::string format_local(std::int64_t when, const char* format) {
  auto local = platform::local_time(static_cast<std::time_t>(when));
  if (!local) return {};
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &*local);
  return std::string(text, n);
}

// Whole seconds: the timestamps in the file have no finer resolution.
std::int64_t whole_seconds(double now) {
  // Floor rather than a plain cast, so times before the epoch round down too: -0.5 gives -1, not
  // 0.
  return static_cast<std::int64_t>(std::floor(now));
}

// Leaves out untouched on failure. The caller checks the length first, because substr throws when
// pos is past the end.
bool parse_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  const auto value = text::parse_digits(text.substr(pos, count));
  if (!value) return false;
  out = static_cast<int>(*value);
  return true;
}

// Needs month in 1 to 12, as it indexes the table. February 2000 gives 29, February 1900 gives 28.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

// Input that is not valid UTF-8 is read as Latin-1, where each byte from 0x80 up becomes two: 0xE9
// turns into 0xC3 0xA9. The JSON dump throws on invalid UTF-8, so outside text passes through here
// first.
std::string as_utf8_text(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text.push_back(c);
    } else {
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

std::string stored_text(std::string_view bytes, std::size_t max_bytes) {
  std::string text = as_utf8_text(bytes);
  if (text.size() <= max_bytes) return text;
  text.resize(text::utf8_cut(text, max_bytes));
  // The mark comes on top of the cut text, so the result can exceed max_bytes by the mark's
  // length.
  text += CUT_MARK;
  return text;
}

std::string log_timestamp(std::int64_t when) {
  return format_local(when, "%Y-%m-%d %H:%M:%S");
}

std::optional<std::int64_t> parse_log_timestamp(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS", nothing before or after.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!parse_digits(text, 0, 4, year) || !parse_digits(text, 5, 2, month) ||
      !parse_digits(text, 8, 2, day) || !parse_digits(text, 11, 2, hour) ||
      !parse_digits(text, 14, 2, minute) || !parse_digits(text, 17, 2, second))
    return std::nullopt;
  // The month is tested before days_in_month uses it, so a month of 00 cannot index before the
  // table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  auto when = platform::from_local_time(local);
  if (!when) return std::nullopt;
  return static_cast<std::int64_t>(*when);
}

std::string log_file_text(const nlohmann::ordered_json& records) {
  return records.dump(4, ' ', true);
}

SecurityLog::SecurityLog(std::filesystem::path file, std::function<double()> now)
    : now_(std::move(now)), writer_(std::move(file)) {}

void SecurityLog::log_access(const std::string& client_ip, std::string_view outcome,
                             const http::Request& req, const std::optional<std::string>& session_id,
                             bool counted) {
  try {
    const std::int64_t now = whole_seconds(now_());
    // Counted attempts are grouped under the address's newest kept one of them.
    const std::string repeat_key = counted ? client_ip : std::string();
    // The short circuit matters: an attempt that is not to be counted uses up nothing in the
    // address's window.
    counted = counted && !keeps_record(client_ip, now);
    const std::string* agent_header = req.header("user-agent");
    const std::string_view whole_agent = agent_header ? std::string_view(*agent_header) : "";
    // Classified on the whole header, stored cut.
    auto [os, browser] = parse_user_agent(whole_agent);
    std::string agent = stored_text(whole_agent, MAX_STORED_HEADER_BYTES);

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["timestamp"] = log_timestamp(now);
    record["ip"] = stored_text(client_ip, MAX_STORED_HEADER_BYTES);
    record["outcome"] = as_utf8_text(outcome);
    record["os"] = os;
    record["browser"] = browser;
    record["language"] =
        stored_text(preferred_language(req.header("accept-language")), MAX_STORED_HEADER_BYTES);
    record["raw_agent"] = agent;
    record["session_id"] = session_id ? nlohmann::ordered_json(as_utf8_text(*session_id))
                                      : nlohmann::ordered_json(nullptr);
    record["activity"] = nlohmann::ordered_json::array();
    if (counted) {
      // The whole record goes along because the writer inserts it when no record of this key is
      // held any more.
      writer_.submit(AccessChange{std::move(record), now, repeat_key, true}, false);
      return;
    }
    writer_.wait_for(writer_.submit(AccessChange{std::move(record), now, repeat_key, false}, true));
  } catch (const std::exception&) {
    // Best effort: the record is dropped, the request goes on.
  }
}

bool SecurityLog::keeps_record(const std::string& address, std::int64_t now) {
  std::lock_guard guard(windows_lock_);
  auto it = windows_.find(address);
  if (it == windows_.end()) {
    if (windows_.size() >= MAX_REPEAT_ADDRESSES)
      std::erase_if(windows_, [&](const auto& item) {
        return now - item.second.start >= REPEAT_WINDOW_SECONDS;
      });
    // Still full after the expired windows went: the address stays untracked and its attempt gets
    // a full record, which keeps the table bounded.
    if (windows_.size() >= MAX_REPEAT_ADDRESSES) return true;
    it = windows_.emplace(address, Window{now, 0}).first;
  }
  Window& window = it->second;
  // A clock set back also restarts the window; otherwise the negative difference would hold it
  // open until the clock caught up.
  if (now - window.start >= REPEAT_WINDOW_SECONDS || now < window.start) window = Window{now, 0};
  if (window.kept >= REPEATS_KEPT) return false;
  ++window.kept;
  return true;
}

void SecurityLog::log_activity(const Session& session, std::string_view action,
                               std::string_view details) {
  try {
    auto session_id = session.text("session_id");
    if (!session_id) return;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    // Many entries share a second: each thread formats it once, not once per entry.
    thread_local std::int64_t formatted_second = -1;
    thread_local std::string formatted;
    const std::int64_t second = whole_seconds(now_());
    if (second != formatted_second) {
      formatted = format_local(second, "%H:%M:%S");
      // Set after the text, so a throw while formatting leaves the old second and the next call
      // formats again.
      formatted_second = second;
    }
    entry["time"] = formatted;
    entry["action"] = as_utf8_text(action);
    entry["details"] = stored_text(details, MAX_STORED_DETAILS_BYTES);
    writer_.submit(ActivityChange{*session_id, std::move(entry)}, false);
  } catch (const std::exception&) {
    // Best effort: the entry is dropped.
  }
}

}  // namespace server
