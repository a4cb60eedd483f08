// The security log's reader and writer over any file content and any request text.
// A file that is not a JSON list is never touched; a good one gets the new record
// in front with the old ones after it in their order (only expired ones may go), in
// the file's own layout; an activity entry lands once, under its session's record,
// or nothing changes at all.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "reference_codecs.hpp"
#include "server/core/client_profile.hpp"
#include "server/core/security_log.hpp"

namespace {

namespace fs = std::filesystem;
using fuzz_support::check;
using Json = nlohmann::ordered_json;

// Runs one SecurityLog over a scratch file through an access record and then an activity entry,
// with a fixed clock. The file on disk is the shared state: it is read before and after each call,
// and what the first call leaves is the starting point of the second. Expectations are worked out
// from the earlier snapshot alone, then compared with the later one. Along the way check_helpers
// tries the text, user agent and timestamp functions on bytes from the same input. The activity
// entry must be flushed before the file is read again.
constexpr double NOW = 1'800'000'000.5;

// A file that cannot be opened gives nullopt, while an empty one gives an empty string, so the
// comparisons can tell a missing log from an empty one.
std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream closes on return, so the content is on file before the log opens it.
void write_whole(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<Json> as_list(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // With exceptions turned off, broken text parses to a discarded value, which is not an array. So
  // empty text and {} both give nullopt, while [] gives an empty list.
  Json value = Json::parse(*text, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  return value;
}

bool is_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void check_written(const std::string& text, const char* what) {
  const auto list = as_list(text);
  check(list.has_value(), what, text);
  // Writing the parsed list again must give the same bytes, which catches any difference in
  // spacing or escapes that parsing alone would hide.
  check(is_ascii(text) && text == server::log_file_text(*list), "the log keeps its layout", text);
}

// old_records, less some, in their order.
bool is_ordered_subset(const Json& kept, std::size_t from, const Json& old_records) {
  // Walks the old records once and moves k on at each match. With kept n, b, c from index 1 and
  // old a, b, c, k goes from 1 to 3 and the answer is true. With kept n, c, b it stops at 2,
  // because b was passed before c matched.
  std::size_t k = from;
  for (const auto& record : old_records)
    if (k < kept.size() && kept[k] == record) ++k;
  return k == kept.size();
}

void check_helpers(FuzzedDataProvider& provider) {
  const std::string bytes = provider.ConsumeRandomLengthString(64);
  const std::string text = server::as_utf8_text(bytes);
  check(reference::is_utf8(text), "header bytes become UTF-8", bytes);
  if (reference::is_utf8(bytes)) check(text == bytes, "UTF-8 stays as it is", bytes);
  const auto [os, browser] = server::parse_user_agent(text);
  check(reference::is_utf8(os) && reference::is_utf8(browser) && !os.empty() && !browser.empty(),
        "user agent classes are text", text);
  const std::int64_t when = provider.ConsumeIntegralInRange<std::int64_t>(0, 253402300799);
  const std::string stamp = server::log_timestamp(when);
  check(server::parse_log_timestamp(stamp) == when, "a timestamp reads back", stamp);
  // Years before 1000 have fewer digits when written; the server never writes them.
  const auto parsed = server::parse_log_timestamp(bytes);
  if (parsed && bytes[0] != '0')
    check(server::log_timestamp(*parsed) == bytes, "a date read is the date written", bytes);
}

}  // namespace

// libFuzzer calls this once before the first input, so the time zone is set before any timestamp
// is converted.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);  // local time without a summer hour, so every date reads back
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const fs::path file = fuzz_support::scratch_dir() / "security_log.json";
  // Each input starts without the file left by the one before. The error code keeps a missing file
  // from throwing.
  std::error_code ec;
  fs::remove(file, ec);

  // Choices come from the end of the input, texts from its front, the file is the rest.
  const bool present = provider.ConsumeBool();
  const bool own_session = provider.ConsumeBool();
  http::Request req;
  req.headers.emplace_back("user-agent", provider.ConsumeRandomLengthString(120));
  req.headers.emplace_back("accept-language", provider.ConsumeRandomLengthString(40));
  const std::string ip = provider.ConsumeRandomLengthString(20);
  const std::string outcome = provider.ConsumeRandomLengthString(30);
  const std::string session_id = provider.ConsumeRandomLengthString(12);
  const std::string action = provider.ConsumeRandomLengthString(20);
  const std::string details = provider.ConsumeRandomLengthString(40);
  // Must run before the remaining bytes are taken as file content, or the helpers would get
  // nothing to work on.
  check_helpers(provider);
  const std::string content = provider.ConsumeRemainingBytesAsString();
  if (present) write_whole(file, content);

  server::SecurityLog log(file, [] { return NOW; });

  // An access record.
  const std::optional<std::string> before = read_whole(file);
  // No file counts as an empty list, so the record must create it. A file that is there but holds
  // no list gives nullopt, and then nothing may be written.
  const std::optional<Json> old_records = present ? as_list(before) : Json::array();
  log.log_access(ip, outcome, req, session_id);
  const std::optional<std::string> after = read_whole(file);
  if (!old_records) {
    check(after == before, "a damaged log is never changed", content);
  } else {
    check(after.has_value(), "a record is written", content);
    check_written(*after, "the log stays a JSON list");
    const Json records = *as_list(after);
    check(!records.empty() && records[0].is_object(), "the new record comes first", *after);
    const Json& record = records[0];
    check(record.at("ip") == server::as_utf8_text(ip) &&
              record.at("outcome") == server::as_utf8_text(outcome) &&
              record.at("raw_agent") == server::as_utf8_text(*req.header("user-agent")) &&
              record.at("session_id") == server::as_utf8_text(session_id) &&
              record.at("activity") == Json::array(),
          "the record holds what was received", *after);
    check(is_ordered_subset(records, 1, *old_records), "old records keep their order", content);
  }

  // An activity entry for the session.
  const std::optional<std::string> before_activity = read_whole(file);
  const std::optional<Json> list = as_list(before_activity);
  // The other id can still occur in the file, since its content is arbitrary. That is why the
  // owner is searched for below and not concluded from own_session.
  const std::string sid = own_session ? session_id : "otro";
  // The id is converted in the same way as the one log_access stored, otherwise ids with invalid
  // bytes would not match.
  log.log_activity(server::Session({{"session_id", server::as_utf8_text(sid)}}), action, details);
  log.flush();  // entries are written behind the answer
  const std::optional<std::string> after_activity = read_whole(file);
  std::optional<std::size_t> owner;
  if (list) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& r = (*list)[i];
      if (r.is_object() && r.contains("session_id") &&
          r["session_id"] == server::as_utf8_text(sid)) {
        // With duplicate ids the first record takes the entry. After a successful log_access with
        // own_session that is index 0.
        owner = i;
        break;
      }
    }
  }
  // A record whose activity is missing or null can take an entry, as one with a list can. One with
  // "activity": 5 cannot, and the file must stay as it was.
  const bool takes_entry = owner && ((*list)[*owner].value("activity", Json()).is_array() ||
                                     (*list)[*owner].value("activity", Json()).is_null());
  if (!takes_entry) {
    check(after_activity == before_activity, "an entry without its record changes nothing",
          before_activity.value_or("(no file)"));
    return 0;
  }
  check_written(*after_activity, "the log stays a JSON list after an entry");
  Json expected = *list;
  // A reference into expected, so the entry pushed below changes the document that is compared. A
  // missing key is created here as null and then becomes a list.
  Json& activity = expected[*owner]["activity"];
  if (activity.is_null()) activity = Json::array();
  const Json got = *as_list(after_activity);
  check(got.size() == expected.size(), "an entry adds no record", *after_activity);
  const Json& entries = got[*owner].at("activity");
  check(entries.is_array() && entries.size() == activity.size() + 1, "one entry is added",
        *after_activity);
  const Json& entry = entries.back();
  check(entry.at("action") == server::as_utf8_text(action) &&
            entry.at("details") == server::as_utf8_text(details) && entry.at("time").is_string(),
        "the entry holds what was done", *after_activity);
  // The entry's time is not predicted, only checked to be text, so the entry itself is copied over
  // and the comparison covers everything around it.
  activity.push_back(entry);
  check(got == expected, "nothing else changes", *after_activity);
  return 0;
}
