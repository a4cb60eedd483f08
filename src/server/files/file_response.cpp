/*
 * Answers an HTTP request with a file opened once, so the size, the tag, the date and the bytes
 * sent come from the same descriptor. The reply is built in a fixed order: open, derive ETag and
 * Last-Modified from size and modification time, refuse with 412, shorten to 304, add the content
 * headers, then pick the byte range. A guard holds the descriptor through this and closes it on
 * each early return or throw; only a reply with a body takes it over. The date and range helpers
 * do text and arithmetic alone and touch no file.
 */
#include "server/files/file_response.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/file_reading.hpp"
#include "server/files/content_types.hpp"
#include "server/files/latin_ascii.hpp"
#include "server/http/http_error.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace server {

namespace {

// Indexed by the weekday's C encoding, so Sunday must stay first. The entries come from string
// literals, whose ending NUL lets http_date pass data() to "%s".
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
// Index 0 is January: http_date subtracts 1 from the month and parse_http_date adds it back. The
// spelling is what HTTP dates use, so it must not be localised.
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Size and modification time in hex, within the quotes that belong to the tag: 255 bytes changed
// at 4096 ns give "ff-1000". The contents are not read, so an edit that keeps both values keeps
// the tag. Two 16-digit numbers and the punctuation fit well within the buffer.
std::string entity_tag(const platform::OpenedFile& file) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "\"%llx-%llx\"", static_cast<unsigned long long>(file.size),
                static_cast<unsigned long long>(file.mtime_ns));
  return buffer;
}

// Drops the weak mark but keeps the quotes, since the tags it is compared with carry theirs:
// W/"ff-1000" becomes "ff-1000".
std::string_view opaque_tag(std::string_view tag) {
  tag = text::trim_blanks(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// If-Match uses the strong comparison: a weak tag never matches.
bool match_hits(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    // Splitting at commas cannot cut a tag that would match, because entity_tag writes only hex
    // digits and a dash between its quotes.
    auto comma = header.find(',');
    // With no comma left, find gives npos and substr takes the whole remainder, so the last
    // candidate is tested before the loop ends.
    std::string_view candidate = text::trim_blanks(header.substr(0, comma));
    if (candidate == "*" || candidate == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// If-None-Match uses the weak comparison: W/"x" matches "x".
bool none_match_hits(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view candidate = text::trim_blanks(header.substr(0, comma));
    // Only the candidate needs its mark removed; the tag from entity_tag is never weak.
    if (candidate == "*" || opaque_tag(candidate) == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// Percent-encodes byte by byte for filename*, so a multi-byte character becomes several groups:
// "ñ" is C3 B1 and gives %C3%B1, a blank gives %20.
void append_attr_char_encoded(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // before the start of HEX.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '!' || c == '#' || c == '$' || c == '&' || c == '+' || c == '-' ||
                       c == '.' || c == '^' || c == '_' || c == '`' || c == '|' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
}

// Rounds down for times before 1970 too, where plain division would round towards zero: -1 ns
// gives -1 s, and -1500000000 ns gives -2 s.
std::int64_t floor_seconds(std::int64_t ns) {
  return ns >= 0 ? ns / 1000000000LL : -((-ns + 999999999LL) / 1000000000LL);
}

// Owns the descriptor until the response takes it.
struct FileGuard {
  platform::OpenedFile file;
  ~FileGuard() { platform::close_file(file.fd); }
  int release() {
    int fd = file.fd;
    // The destructor still runs after a release; clearing the field keeps it from closing the
    // descriptor the response now owns.
    file.fd = -1;
    return fd;
  }
};

}  // namespace

RangeChoice choose_range(std::string_view header, std::uint64_t size) {
  header = text::trim_blanks(header);
  auto equals = header.find('=');
  // The unit is matched without regard to case. Returning the default RangeChoice means the whole
  // body, so a header that is not understood never causes an error.
  if (equals == std::string_view::npos ||
      !text::iequals(text::trim_blanks(header.substr(0, equals)), "bytes"))
    return {};
  std::string_view range_text = text::trim_blanks(header.substr(equals + 1));
  // Several ranges would need a multipart body; answering whole is allowed and simpler.
  if (range_text.find(',') != std::string_view::npos) return {};
  auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = text::trim_blanks(range_text.substr(0, dash));
  std::string_view last_text = text::trim_blanks(range_text.substr(dash + 1));

  if (first_text.empty()) {  // suffix: the last n bytes
    auto count = text::parse_digits_saturating(last_text);
    if (!count) return {};
    if (*count == 0 || size == 0) return {RangeKind::unsatisfiable, {}};
    // A suffix longer than the file is clipped, which also keeps the subtraction below from
    // wrapping: "-500" of 2000 bytes gives first 1500 and length 500, of 300 bytes first 0 and
    // length 300.
    std::uint64_t length = *count < size ? *count : size;
    return {RangeKind::partial, {size - length, length}};
  }
  auto first = text::parse_digits_saturating(first_text);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = text::parse_digits_saturating(last_text);
    // A reversed range such as "500-200" counts as malformed, not unsatisfiable, so the whole file
    // is sent.
    if (!last || *last < *first) return {};
  }
  // Must come before the next line: it also catches size 0, for which size - 1 would wrap to the
  // largest value.
  if (*first >= size) return {RangeKind::unsatisfiable, {}};
  // The last position is inclusive and clipped to the file: "200-999" of 500 bytes ends at 499, a
  // length of 300. An open end such as "200-" gives the same.
  std::uint64_t end = (last && *last < size - 1) ? *last : size - 1;
  return {RangeKind::partial, {*first, end - *first + 1}};
}

// Writes the name twice: "año 1.txt" as an attachment gives filename="ano 1.txt" and
// filename*=UTF-8''a%C3%B1o%201.txt.
std::string content_disposition(std::string_view disposition, std::string_view file_name) {
  // Old clients read only filename=: plain ASCII, no quotes or backslashes to escape;
  // accented letters keep their base letter, so the name still reads as it did.
  const std::string ascii = latin_to_ascii(file_name);
  std::string fallback;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    const auto c = static_cast<unsigned char>(ascii[i]);
    if (c >= 0x80) {
      // One stand-in per character, not per byte.
      if ((c & 0xC0) != 0x80) fallback.push_back('_');
    } else if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      fallback.push_back('_');
    } else {
      fallback.push_back(static_cast<char>(c));
    }
  }
  // Reached when the name is empty or held nothing but combining marks, which latin_to_ascii
  // leaves out.
  if (fallback.empty()) fallback = "archivo";
  std::string out(disposition);
  out += "; filename=\"" + fallback + "\"; filename*=UTF-8''";
  append_attr_char_encoded(out, file_name);
  return out;
}

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds tp{seconds{unix_seconds}};
  // Flooring, not truncating, keeps the time of day from going negative before 1970: -1 becomes 31
  // Dec 1969, 23:59:59.
  const sys_days day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{tp - day};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                WEEKDAYS[weekday{day}.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                MONTHS[static_cast<unsigned>(ymd.month()) - 1].data(), static_cast<int>(ymd.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

// Accepts only the fixed 29-character form. The length is tested first, so the offsets used
// afterwards stay inside the text. The weekday's letters are not compared with the date.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  text = text::trim_blanks(text);
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  auto day = text::parse_integer<int>(text.substr(5, 2));
  auto year = text::parse_integer<int>(text.substr(12, 4));
  auto hour = text::parse_integer<int>(text.substr(17, 2));
  auto minute = text::parse_integer<int>(text.substr(20, 2));
  auto second = text::parse_integer<int>(text.substr(23, 2));
  unsigned month = 0;
  for (unsigned i = 0; i < MONTHS.size(); ++i)
    if (MONTHS[i] == text.substr(8, 3)) month = i + 1;
  // Second 60 is let through for leap seconds and carries over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!day || !year || !hour || !minute || !second || month == 0 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  const year_month_day ymd{std::chrono::year{*year}, std::chrono::month{month},
                           std::chrono::day{static_cast<unsigned>(*day)}};
  // Rejects days the month does not have, such as 31 Feb, before the conversion to a day count.
  if (!ymd.ok()) return std::nullopt;
  const sys_seconds tp = sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second};
  return tp.time_since_epoch().count();
}

http::Response file_response(const http::Request& req, const std::filesystem::path& path,
                             const FileReplyOptions& options) {
  std::error_code ec;
  // The guard takes the result before the error is looked at, so the throws below also pass
  // through its destructor.
  FileGuard guard{platform::open_for_sending(path, ec)};
  if (ec) {
    if (ec == std::errc::permission_denied) throw http::HttpError(403);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::is_a_directory ||
        ec == std::errc::invalid_argument || ec == std::errc::not_a_directory ||
        ec == std::errc::filename_too_long || ec == std::errc::too_many_symbolic_link_levels)
      throw http::HttpError(404);
    throw http::HttpError(500);
  }
  const platform::OpenedFile& file = guard.file;
  const std::string etag = entity_tag(file);
  // HTTP dates carry whole seconds. Without the rounding, a file changed at 10.5 s would look
  // newer than the 10 s sent in its own Last-Modified, and If-Modified-Since would never give 304.
  const std::int64_t modified = floor_seconds(file.mtime_ns);
  const std::string last_modified = http_date(modified);
  const std::string_view type =
      options.content_type.empty() ? content_type_for(options.file_name) : options.content_type;

  http::Response response;
  // Set before the preconditions so that a 304 carries the validators and the cache rule as well.
  response.header("Accept-Ranges", "bytes");
  response.header("ETag", etag);
  response.header("Last-Modified", last_modified);
  response.header("Cache-Control", std::string(options.cache_control));

  // The client's preconditions first (RFC 9110, 13.2.2): a file that is no longer the
  // one it names, or that changed since the date it gives, is refused.
  bool precondition_failed = false;
  // When If-Match is present, If-Unmodified-Since is not consulted, whatever the outcome.
  if (const std::string* if_match = req.header("if-match")) {
    precondition_failed = !match_hits(*if_match, etag);
  } else if (const std::string* if_unmodified_since = req.header("if-unmodified-since")) {
    auto since = parse_http_date(*if_unmodified_since);
    // A date that does not parse leaves since empty, and the condition is then ignored rather than
    // failed.
    precondition_failed = since && modified > *since;
  }
  if (precondition_failed) return http::Response::error(412);

  const std::string* if_none_match = req.header("if-none-match");
  const std::string* if_modified_since = req.header("if-modified-since");
  bool not_modified = false;
  // If-None-Match likewise rules out If-Modified-Since even when no tag matches: the tag has
  // nanoseconds and size, so it notices changes the date cannot.
  if (if_none_match != nullptr) {
    not_modified = none_match_hits(*if_none_match, etag);
  } else if (if_modified_since != nullptr) {
    auto since = parse_http_date(*if_modified_since);
    not_modified = since && modified <= *since;
  }
  if (not_modified) {
    response.status = 304;
    return response;
  }

  response.header("Content-Type", std::string(type));
  if (options.disposition)
    response.header(
        "Content-Disposition",
        content_disposition(options.attachment ? "attachment" : "inline", options.file_name));
  // An uploaded page or drawing must never run script with the viewer's session.
  if (can_run_script(type)) response.header("Content-Security-Policy", "sandbox");

  RangeChoice choice;
  if (const std::string* range = req.header("range")) {
    // If-Range: the piece is only wanted if the file is still the one the client has.
    const std::string* if_range = req.header("if-range");
    // A value that starts with a quote is compared as a tag, anything else as the exact
    // Last-Modified text, without parsing. A weak tag starts with W, so it matches neither and the
    // whole file is sent.
    bool same = if_range == nullptr || (text::trim_blanks(*if_range).starts_with("\"")
                                            ? text::trim_blanks(*if_range) == etag
                                            : text::trim_blanks(*if_range) == last_modified);
    if (same) choice = choose_range(*range, file.size);
  }
  if (choice.kind == RangeKind::unsatisfiable) {
    // A fresh response, so the type, disposition and validators gathered above do not go out with
    // the error.
    http::Response refused = http::Response::error(416);
    refused.header("Accept-Ranges", "bytes");
    refused.header("Content-Range", "bytes */" + std::to_string(file.size));
    return refused;
  }
  ByteRange range{0, file.size};
  if (choice.kind == RangeKind::partial) {
    range = choice.range;
    response.status = 206;
    // The end is inclusive, hence the - 1: first 1500 and length 500 of 2000 bytes give "bytes
    // 1500-1999/2000". A partial choice has at least one byte, so this cannot wrap.
    response.header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                         std::to_string(range.first + range.length - 1) + "/" +
                                         std::to_string(file.size));
  }
  if (range.length == 0) return response;  // an empty file: nothing to stream
  // From here the response owns the descriptor; earlier returns leave it to the guard.
  response.file = http::FileBody{guard.release(), range.first, range.length};
  return response;
}

}  // namespace server
