#pragma once
// The access records of security_log.json as the log window shows and exports them:
// only the sign-in members, each absent when the record lacks it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// Past this the file is not read: a log that large was not written for a household,
// and parsing it would hold far more memory than the panel should.
inline constexpr std::size_t MAX_LOG_FILE_BYTES = 64 * 1024 * 1024;

struct LogRecord {
  std::optional<std::string> timestamp, ip, outcome, os, browser, language;
  std::optional<std::string> raw_agent;  // else the record's user_agent
};

// The records in file order (newest first); none when the text is not a JSON array.
// Elements that are not objects are skipped; a member that is text is taken as it is,
// a number or a boolean as its JSON text, and null, a list or an object as absent.
std::vector<LogRecord> parse_log_records(std::string_view text);

// None when the file is missing, unreadable, larger than MAX_LOG_FILE_BYTES or not a list.
std::vector<LogRecord> read_log_records(const std::filesystem::path& file);

// One CSV field: quoted only when it holds a comma, a double quote, CR or LF (inner
// quotes doubled), and led by a single quote when it starts like a spreadsheet formula.
std::string csv_field(std::string_view value);

// The header timestamp,ip,outcome,os,browser,language,raw_agent and one row per record,
// every row ended by CR LF; an absent member gives an empty field.
std::string csv_text(const std::vector<LogRecord>& records);

}  // namespace panel
