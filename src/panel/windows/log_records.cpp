/*
 * Turns the text of the access log into LogRecord values and writes such records out as CSV. The
 * JSON parser drives RecordReader, which counts nesting depth: 1 is inside the outer list, 2
 * inside one record. A key at depth 2 selects the member that the next value fills, and the
 * closing brace stores the record. Reading is all or nothing, since a syntax error or an outer
 * value that is not a list gives no records at all.
 */
#include "panel/windows/log_records.hpp"

#include <nlohmann/json.hpp>

#include "platform/files.hpp"

namespace panel {
namespace {

using Json = nlohmann::json;

// Reads the records straight from the parser's events: a log of many thousands of
// records never becomes a whole document in memory, only the members we show.
class RecordReader : public nlohmann::json_sax<Json> {
 public:
  std::vector<LogRecord> records;
  bool is_list = false;

  bool null() override { return value(std::nullopt); }
  bool boolean(bool flag) override { return value(flag ? "true" : "false"); }
  bool number_integer(number_integer_t number) override { return value(std::to_string(number)); }
  bool number_unsigned(number_unsigned_t number) override { return value(std::to_string(number)); }
  // The number's own text is kept, so 1.50 stays "1.50" instead of being formatted anew.
  bool number_float(number_float_t, const string_t& text) override { return value(text); }
  bool string(string_t& text) override { return value(std::move(text)); }
  bool binary(binary_t&) override { return value(std::nullopt); }

  bool start_object(std::size_t) override {
    // Only objects directly in the outer list are records; deeper ones leave the current record
    // alone.
    if (depth_ == 1) {
      in_record_ = true;
      record_ = {};
      user_agent_.reset();
    }
    return open();
  }
  bool key(string_t& name) override {
    // Keys of nested objects arrive at a greater depth and are ignored, so an "ip" inside some
    // other member cannot overwrite the record's own.
    if (depth_ == 2 && in_record_) member_ = member_of(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1 && in_record_) {
      // user_agent waits in its own slot until the record ends, so the order of the two members
      // does not matter: raw_agent wins when it has a value, and a null one falls back to
      // user_agent.
      if (!record_.raw_agent) record_.raw_agent = std::move(user_agent_);
      records.push_back(std::move(record_));
      in_record_ = false;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    // Must be set before open, which refuses an outermost value that is not a list.
    if (depth_ == 0) is_list = true;
    return open();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The pointers lead into the reader's own members, which stay in place while records grows.
  std::optional<std::string>* member_of(const std::string& name) {
    if (name == "timestamp") return &record_.timestamp;
    if (name == "ip") return &record_.ip;
    if (name == "outcome") return &record_.outcome;
    if (name == "os") return &record_.os;
    if (name == "browser") return &record_.browser;
    if (name == "language") return &record_.language;
    if (name == "raw_agent") return &record_.raw_agent;
    if (name == "user_agent") return &user_agent_;
    return nullptr;
  }
  bool open() {
    if (depth_ == 0 && !is_list) return false;  // a document that is not a list: nothing
    // For {"ip": [1, 2]} the list clears ip and drops the selection, then raises the depth to 3,
    // where 1 and 2 are ignored.
    if (depth_ == 2 && in_record_ && member_ != nullptr) {
      member_->reset();  // a list or an object where text belongs
      member_ = nullptr;
    }
    ++depth_;
    return true;
  }
  bool value(std::optional<std::string> text) {
    if (depth_ == 0) return false;  // a lone scalar is no list
    // Scalars directly in the outer list, at depth 1, are passed over and parsing goes on.
    if (depth_ == 2 && in_record_ && member_ != nullptr) {
      *member_ = std::move(text);
      member_ = nullptr;
    }
    return true;
  }

  int depth_ = 0;
  bool in_record_ = false;
  LogRecord record_;
  std::optional<std::string> user_agent_;
  std::optional<std::string>* member_ = nullptr;
};

bool needs_quotes(std::string_view value) {
  return value.find_first_of(",\"\r\n") != std::string_view::npos;
}

// A spreadsheet runs a cell that starts with one of these as a formula.
bool looks_like_formula(std::string_view value) {
  return !value.empty() &&
         std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
}

void append_field(std::string& out, const std::optional<std::string>& value) {
  if (value) out += csv_field(*value);
}

}  // namespace

std::vector<LogRecord> parse_log_records(std::string_view text) {
  RecordReader reader;
  // Records gathered before a syntax error are dropped with the reader.
  if (!Json::sax_parse(text, &reader) || !reader.is_list) return {};
  return std::move(reader.records);
}

std::vector<LogRecord> read_log_records(const std::filesystem::path& file) {
  const auto text = platform::read_file(file, MAX_LOG_FILE_BYTES);
  if (!text) return {};
  return parse_log_records(*text);
}

std::string csv_field(std::string_view value) {
  std::string text;
  // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =1,2 becomes
  // "'=1,2", while -5 becomes '-5 without quotes.
  if (looks_like_formula(value)) text += '\'';
  text += value;
  if (!needs_quotes(text)) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_text(const std::vector<LogRecord>& records) {
  std::string out = "timestamp,ip,outcome,os,browser,language,raw_agent\r\n";
  for (const LogRecord& record : records) {
    // This order, with raw_agent last, must match the header above, or values land under the wrong
    // column.
    for (const auto* member : {&record.timestamp, &record.ip, &record.outcome, &record.os,
                               &record.browser, &record.language}) {
      append_field(out, *member);
      out += ',';
    }
    append_field(out, record.raw_agent);
    out += "\r\n";
  }
  return out;
}

}  // namespace panel
