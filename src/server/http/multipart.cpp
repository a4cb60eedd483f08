/*
 * Parses multipart/form-data as it streams in, passing part data straight to the event handlers
 * and buffering only the current part's headers. feed() runs a state machine: scan() hunts for the
 * delimiter, boundary_line_byte() reads the rest of that line, and consume_headers() gathers and
 * parses a header block and opens the part, after which scanning resumes. The state lives in
 * members, so a chunk may end at any byte. The first failure sticks, with its reason in error_.
 * Only finish(), called after the last chunk, tells a whole body from a cut one.
 */
#include "server/http/multipart.hpp"

#include <cstring>
#include <utility>

#include "server/http/url.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace http {

namespace {

constexpr std::size_t MAX_BOUNDARY = 70;
constexpr std::size_t NOT_FOUND = std::string_view::npos;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the NUL that ends its set, so a NUL byte has to be ruled out apart.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The boundary alphabet of RFC 2046: it can never hold CR or LF, which is what keeps
// the delimiter from matching across a line end.
bool is_valid_boundary(std::string_view b) {
  if (b.empty() || b.size() > MAX_BOUNDARY || b.back() == ' ') return false;
  for (const char c : b) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (c == '\0' || std::strchr("'()+_,-./:=? ", c) == nullptr)) return false;
  }
  return true;
}

struct HeaderValue {
  // A view into the parsed text, which must outlive this value; the parameters are copies.
  std::string_view main;
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased

  const std::string* param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

// Reads a quoted string starting at the opening quote. Only \" and \\ are escapes:
// browsers send backslashes in file names unescaped.
std::optional<std::string> read_quoted(std::string_view s, std::size_t& pos) {
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    // Skipping the backslash leaves s[pos] at the escaped character: a\"b yields a"b, while C:\tmp
    // keeps its backslash.
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '"' || s[pos + 1] == '\\')) ++pos;
    out.push_back(s[pos]);
  }
  return std::nullopt;
}

// `main *( ";" name "=" (token | quoted-string) )`. A repeated parameter makes the
// value ambiguous, so it is refused rather than guessed at.
std::optional<HeaderValue> parse_header_value(std::string_view s) {
  HeaderValue result;
  std::size_t pos = s.find(';');
  result.main = text::trim_blanks(s.substr(0, pos));
  if (result.main.empty()) return std::nullopt;
  while (pos < s.size()) {
    ++pos;  // past ';'
    while (pos < s.size() && text::is_blank(s[pos])) ++pos;
    if (pos == s.size()) break;
    if (s[pos] == ';') continue;
    const std::size_t name_start = pos;
    while (pos < s.size() && is_token_char(s[pos])) ++pos;
    std::string name(s.substr(name_start, pos - name_start));
    if (name.empty()) return std::nullopt;
    for (char& c : name) c = text::ascii_lower(c);
    while (pos < s.size() && text::is_blank(s[pos])) ++pos;
    if (pos == s.size() || s[pos] != '=') return std::nullopt;
    ++pos;
    while (pos < s.size() && text::is_blank(s[pos])) ++pos;
    std::string value;
    if (pos < s.size() && s[pos] == '"') {
      auto quoted = read_quoted(s, pos);
      if (!quoted) return std::nullopt;
      value = std::move(*quoted);
    } else {
      const std::size_t value_start = pos;
      while (pos < s.size() && s[pos] != ';' && !text::is_blank(s[pos])) {
        if (s[pos] == '"') return std::nullopt;
        ++pos;
      }
      value = s.substr(value_start, pos - value_start);
    }
    while (pos < s.size() && text::is_blank(s[pos])) ++pos;
    // Only a semicolon or the end may follow a value, so a=b c is refused rather than cut to b.
    if (pos < s.size() && s[pos] != ';') return std::nullopt;
    if (result.param(name) != nullptr) return std::nullopt;
    result.params.emplace_back(std::move(name), std::move(value));
  }
  return result;
}

// RFC 5987 `UTF-8'lang'percent-encoded`; nullopt for anything we cannot turn into UTF-8.
std::optional<std::string> decode_ext_value(std::string_view v) {
  // UTF-8'en'a%20b gives "a b": the first two quotes split the value, the language is ignored, and
  // later quotes belong to the name.
  const std::size_t charset_end = v.find('\'');
  if (charset_end == NOT_FOUND) return std::nullopt;
  const std::size_t language_end = v.find('\'', charset_end + 1);
  if (language_end == NOT_FOUND) return std::nullopt;
  if (!text::iequals(v.substr(0, charset_end), "utf-8")) return std::nullopt;
  return percent_decode(v.substr(language_end + 1));
}

std::string parse_disposition(std::string_view value, PartInfo& info) {
  const auto parsed = parse_header_value(value);
  if (!parsed) return "malformed Content-Disposition";
  if (!text::iequals(parsed->main, "form-data")) return "part is not form-data";
  const std::string* name = parsed->param("name");
  if (name == nullptr) return "part without a field name";
  info.name = *name;
  if (const std::string* filename = parsed->param("filename")) {
    info.filename = *filename;
    // Tells an empty filename parameter from none at all, which an empty info.filename could not.
    info.has_filename = true;
  }
  // The extended form carries the exact name; an unusable one leaves the plain fallback.
  if (const std::string* extended = parsed->param("filename*")) {
    if (auto decoded = decode_ext_value(*extended)) {
      info.filename = std::move(*decoded);
      info.has_filename = true;
    }
  }
  if (!text::is_valid_utf8(info.name) || !text::is_valid_utf8(info.filename)) {
    return "part name is not valid UTF-8";
  }
  return {};
}

// Parses the header block of one part (its lines, without the empty line that ends it).
// Returns an empty string on success, else the reason.
std::string parse_part_headers(std::string_view block, PartInfo& info) {
  // Names are views into block; values are copies because a folded line is appended to them.
  std::vector<std::pair<std::string_view, std::string>> headers;
  while (!block.empty()) {
    const std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block.remove_prefix(nl == NOT_FOUND ? block.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != NOT_FOUND || line.find('\0') != NOT_FOUND) {
      return "malformed part header";
    }
    if (line.empty()) continue;
    if (text::is_blank(line.front())) {  // an old-style folded continuation
      if (headers.empty()) return "malformed part header";
      headers.back().second.append(" ").append(text::trim_blanks(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == NOT_FOUND) return "malformed part header";
    const std::string_view name = text::trim_blanks(line.substr(0, colon));
    if (name.empty()) return "malformed part header";
    headers.emplace_back(name, text::trim_blanks(line.substr(colon + 1)));
  }

  bool seen_disposition = false;
  bool seen_type = false;
  // Parsing waits until the lines are joined, since a fold may extend either header. Other headers
  // are ignored, repeated or not.
  for (const auto& [name, value] : headers) {
    if (text::iequals(name, "content-disposition")) {
      if (seen_disposition) return "repeated Content-Disposition";
      seen_disposition = true;
      if (std::string error = parse_disposition(value, info); !error.empty()) return error;
    } else if (text::iequals(name, "content-type")) {
      if (seen_type) return "repeated Content-Type";
      seen_type = true;
      info.content_type = value;
    }
  }
  if (!seen_disposition) return "part without Content-Disposition";
  return {};
}

}  // namespace

// Nullopt covers a wrong type as well as a missing or invalid boundary. begin() refuses a
// multipart route's body on it, but reads a form route's body as urlencoded.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const auto parsed = parse_header_value(content_type);
  if (!parsed || !text::iequals(parsed->main, "multipart/form-data")) return std::nullopt;
  const std::string* boundary = parsed->param("boundary");
  if (boundary == nullptr || !is_valid_boundary(*boundary)) return std::nullopt;
  return *boundary;
}

MultipartReader::MultipartReader(std::string boundary, MultipartEvents events,
                                 MultipartLimits limits)
    : events_(std::move(events)), limits_(limits) {
  if (!is_valid_boundary(boundary)) {
    fail("invalid boundary");
    return;
  }
  // The leading CRLF belongs to the delimiter, so the line end before a boundary is not delivered
  // as part data.
  delimiter_ = "\r\n--" + boundary;
  fallback_.assign(delimiter_.size(), 0);
  // Prefix table of the Knuth-Morris-Pratt search: fallback_[i] is the length of the longest
  // proper prefix of the delimiter that also ends at i, which lets scan() go on after a mismatch
  // without rereading bytes. A valid boundary has no CR, so the delimiter's first byte never
  // recurs and every entry comes out 0.
  for (std::size_t i = 1, k = 0; i < delimiter_.size(); ++i) {
    while (k > 0 && delimiter_[i] != delimiter_[k]) k = fallback_[k - 1];
    if (delimiter_[i] == delimiter_[k]) ++k;
    fallback_[i] = k;
  }
}

bool MultipartReader::fail(std::string reason) {
  error_ = std::move(reason);
  phase_ = Phase::failed;
  return false;
}

bool MultipartReader::deliver(std::string_view data) {
  if (data.empty() || !events_.part_data || events_.part_data(data)) return true;
  return fail("stopped by the part_data handler");
}

// Looks for the delimiter in the chunk. Bytes that can still turn out to be its start
// are held back only as a count: they equal the delimiter's own prefix, so they never
// need a buffer. Returns the offset just past the delimiter, or NOT_FOUND.
std::size_t MultipartReader::scan(std::string_view chunk, bool keep) {
  const std::string_view d = delimiter_;
  const std::size_t carried = matched_;  // held back from earlier chunks: d[0, carried)
  std::size_t i = 0;
  while (i < chunk.size()) {
    if (matched_ == 0) {
      // With nothing matched, memchr jumps to the next CR, which passes quickly over long runs of
      // file data.
      const void* hit = std::memchr(chunk.data() + i, d[0], chunk.size() - i);
      if (hit == nullptr) {
        i = chunk.size();
        break;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data()) + 1;
      matched_ = 1;
      continue;
    }
    const char c = chunk[i++];
    while (matched_ > 0 && d[matched_] != c) matched_ = fallback_[matched_ - 1];
    if (d[matched_] == c) ++matched_;
    if (matched_ == d.size()) break;
  }

  // Everything except the bytes still held is data, carried bytes first.
  const std::size_t held = matched_;
  // With boundary AB, the chunk x CR LF - delivers x and holds 3 bytes. If the next chunk is -y,
  // the match breaks, held is 0, and the 3 carried bytes go out, copied from the delimiter, before
  // -y. If it is a lone -, held is 4 and i is 1, so held_carried is 3 and nothing goes out.
  const std::size_t held_carried = held > i ? held - i : 0;
  const bool found = held == d.size();
  if (found) matched_ = 0;
  if (keep && !(deliver(d.substr(0, carried - held_carried)) &&
                deliver(chunk.substr(0, i - std::min(held, i))))) {
    return NOT_FOUND;
  }
  return found ? i : NOT_FOUND;
}

bool MultipartReader::end_open_part() {
  if (!part_open_) return true;
  // Cleared before the call, so a part's end is reported at most once, even if the handler
  // refuses.
  part_open_ = false;
  if (!events_.end_part || events_.end_part()) return true;
  return fail("stopped by the end_part handler");
}

bool MultipartReader::start_headers() {
  // The previous part ends only once its delimiter line is known to be whole, so a
  // body cut inside that line never reports the part as complete.
  if (!end_open_part()) return false;
  if (parts_ >= limits_.max_parts) return fail("too many parts");
  ++parts_;
  headers_.clear();
  line_start_ = 0;
  phase_ = Phase::headers;
  return true;
}

// Reads what follows the boundary on its line: two dashes close the body, while optional blanks
// and then CRLF or a bare LF start a part. Dashes count only directly after the boundary, and
// anything else fails the body: with boundary AB, a CRLF and --ABC inside a part is an error, not
// data.
bool MultipartReader::boundary_line_byte(char c) {
  switch (phase_) {
    case Phase::after_delimiter:
      if (c == '-') {
        phase_ = Phase::close_dash;
        return true;
      }
      [[fallthrough]];
    case Phase::padding:
      if (text::is_blank(c)) {
        phase_ = Phase::padding;
        return true;
      }
      if (c == '\r') {
        phase_ = Phase::padding_cr;
        return true;
      }
      if (c == '\n') return start_headers();
      break;
    case Phase::padding_cr:
      if (c == '\n') return start_headers();
      break;
    case Phase::close_dash:
      if (c == '-') {
        // The last part ends here, not in finish(). A body that closes without having opened a
        // part passes too.
        if (!end_open_part()) return false;
        phase_ = Phase::epilogue;
        return true;
      }
      break;
    default:
      break;
  }
  return fail("malformed boundary line");
}

bool MultipartReader::consume_headers(std::string_view& chunk) {
  while (!chunk.empty()) {
    const std::size_t nl = chunk.find('\n');
    const std::size_t take = nl == NOT_FOUND ? chunk.size() : nl + 1;
    // Compares with the room left, and min keeps that from wrapping below zero: at a limit of 100
    // with 90 held, 10 more bytes fit and 11 fail. Checking before the append keeps headers_
    // within the limit.
    if (take > limits_.max_header_bytes - std::min(headers_.size(), limits_.max_header_bytes)) {
      return fail("part headers too large");
    }
    headers_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (nl == NOT_FOUND) return true;

    std::string_view line(headers_.data() + line_start_, headers_.size() - line_start_ - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      // line_start_ moves only past non-empty lines, so when the blank line arrives it marks the
      // end of the block to parse.
      line_start_ = headers_.size();
      continue;
    }
    PartInfo info;
    const std::string error =
        parse_part_headers(std::string_view(headers_).substr(0, line_start_), info);
    if (!error.empty()) return fail(error);
    if (events_.begin_part && !events_.begin_part(info)) {
      return fail("stopped by the begin_part handler");
    }
    // Set only once begin_part has accepted, so a refused part gets no end_part.
    part_open_ = true;
    // The blank line's CRLF does not count towards a delimiter: an empty part needs a CRLF of its
    // own before the next boundary.
    matched_ = 0;
    phase_ = Phase::data;
    return true;
  }
  return true;
}

bool MultipartReader::feed(std::string_view chunk) {
  if (phase_ == Phase::failed) return false;
  if (phase_ == Phase::finished) return fail("data after the end of the body");
  while (!chunk.empty()) {
    switch (phase_) {
      case Phase::preamble:
      case Phase::data: {
        const std::size_t used = scan(chunk, phase_ == Phase::data);
        // scan() also returns NOT_FOUND when a handler refused the data, so the phase has to be
        // checked first.
        if (phase_ == Phase::failed) return false;
        if (used == NOT_FOUND) return true;
        chunk.remove_prefix(used);
        phase_ = Phase::after_delimiter;
        break;
      }
      case Phase::after_delimiter:
      case Phase::close_dash:
      case Phase::padding:
      case Phase::padding_cr:
        if (!boundary_line_byte(chunk.front())) return false;
        chunk.remove_prefix(1);
        break;
      case Phase::headers:
        if (!consume_headers(chunk)) return false;
        break;
      case Phase::epilogue:
        return true;
      case Phase::failed:
      case Phase::finished:
        return false;
    }
  }
  return true;
}

bool MultipartReader::finish() {
  if (phase_ == Phase::finished) return true;
  if (phase_ == Phase::failed) return false;
  // A part still open here has had begin_part and perhaps data but gets no end_part, so a handler
  // must not take it as complete before end_part.
  if (phase_ != Phase::epilogue) return fail("body ended before the closing boundary");
  phase_ = Phase::finished;
  return true;
}

}  // namespace http
