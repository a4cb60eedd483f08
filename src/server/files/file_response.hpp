#pragma once
// A file from disk as an HTTP answer: streamed by the HTTP layer from a descriptor,
// with one byte range, HEAD, validators and conditional requests, so phones can seek
// in a video and resume a download.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

enum class RangeKind { whole, partial, unsatisfiable };

struct RangeChoice {
  RangeKind kind = RangeKind::whole;
  ByteRange range;  // for partial
};

// Reads a Range header value for a body of size bytes. One "bytes=" range is honoured;
// several ranges, other units and malformed values are ignored (whole body), as the
// header allows; a start at or past the end, or an empty suffix, is unsatisfiable.
RangeChoice choose_range(std::string_view header, std::uint64_t size);

// Content-Disposition value with an ASCII fallback name and the exact UTF-8 name.
std::string content_disposition(std::string_view disposition, std::string_view file_name);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and back; nullopt when malformed.
std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

struct FileReplyOptions {
  bool attachment = false;
  std::string file_name;               // UTF-8, for Content-Disposition and the content type
  std::string_view content_type = {};  // empty: by the name's extension
  bool disposition = true;             // send Content-Disposition
  // Revalidated every time by default: the file on the PC may change at any moment.
  std::string_view cache_control = "private, no-cache";
};

// Answers with the file (200, 206, 304 or 416). Throws http::HttpError(404) when it
// is missing or not a regular file, 403 when it may not be read, 500 otherwise.
http::Response file_response(const http::Request& req, const std::filesystem::path& path,
                             const FileReplyOptions& options);

}  // namespace server
