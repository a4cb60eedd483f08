#pragma once
// gzip for text answers held in memory (pages, styles, scripts, JSON), for clients that
// ask for it. Files, ranges and archives are sent from descriptors or producers and keep
// their bytes, their Content-Length and their ranges.
#include <cstddef>
#include <string>
#include <string_view>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace http {

// Bodies smaller than this gain less than the header costs.
inline constexpr std::size_t MIN_COMPRESSED_BODY = 1024;
// Far above any page; zlib counts one call's input in 32 bits.
inline constexpr std::size_t MAX_GZIP_INPUT = std::size_t{1} << 30;

// Whether the request's Accept-Encoding headers take gzip: "gzip" (or "x-gzip") with a
// weight above 0, else "*" with one; no header, or "gzip;q=0", means no.
bool accepts_gzip(const Request& request);

// Whether an answer of this media type is worth compressing (text, scripts, JSON, SVG).
bool compressible_type(std::string_view content_type);

// The data as one gzip member, at the given zlib level (1 fastest .. 9 smallest);
// throws std::length_error above MAX_GZIP_INPUT.
std::string gzip(std::string_view data, int level);

// Compresses a body held in memory, of a compressible type and MIN_COMPRESSED_BODY bytes
// or more, when the request accepts gzip, and sets Content-Encoding; never a file or
// producer body, a download (Content-Disposition), an encoded body, a 204, 206 or 304.
// Every response that could be compressed says Vary: Accept-Encoding, whether it was or
// not. HEAD is treated as GET, so its headers (Content-Length too) are the GET's.
void compress_for(const Request& request, Response& response);

}  // namespace http
