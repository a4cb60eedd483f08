/*
 * Maps a file name to the Content-Type it is served with, and tells which types a browser may run
 * script from. content_type_for takes the extension after the last dot, lowercases it and searches
 * a table sorted at compile time; whatever the table lacks gets DEFAULT_CONTENT_TYPE.
 * can_run_script looks only at the type text, so it also works for types that are not in the
 * table.
 */
#include "server/files/content_types.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "text/ascii.hpp"

namespace server {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension, so a lookup is a binary search (the static_assert below keeps it so).
constexpr std::array CONTENT_TYPES = {
    Entry{"3g2", "video/3gpp2"},
    Entry{"3gp", "video/3gpp"},
    Entry{"7z", "application/x-7z-compressed"},
    Entry{"aac", "audio/aac"},
    Entry{"apng", "image/apng"},
    Entry{"avi", "video/x-msvideo"},
    Entry{"avif", "image/avif"},
    Entry{"bmp", "image/bmp"},
    Entry{"bz2", "application/x-bzip2"},
    Entry{"c", "text/plain; charset=utf-8"},
    Entry{"cpp", "text/plain; charset=utf-8"},
    Entry{"css", "text/css; charset=utf-8"},
    Entry{"csv", "text/csv; charset=utf-8"},
    Entry{"doc", "application/msword"},
    Entry{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    Entry{"epub", "application/epub+zip"},
    Entry{"flac", "audio/flac"},
    Entry{"gif", "image/gif"},
    Entry{"gz", "application/gzip"},
    Entry{"h", "text/plain; charset=utf-8"},
    Entry{"heic", "image/heic"},
    Entry{"heif", "image/heif"},
    Entry{"htm", "text/html; charset=utf-8"},
    Entry{"html", "text/html; charset=utf-8"},
    Entry{"ico", "image/x-icon"},
    Entry{"ics", "text/calendar; charset=utf-8"},
    Entry{"ini", "text/plain; charset=utf-8"},
    Entry{"jpeg", "image/jpeg"},
    Entry{"jpg", "image/jpeg"},
    Entry{"js", "text/javascript; charset=utf-8"},
    Entry{"json", "application/json"},
    Entry{"log", "text/plain; charset=utf-8"},
    Entry{"m4a", "audio/mp4"},
    Entry{"m4v", "video/mp4"},
    Entry{"md", "text/plain; charset=utf-8"},  // text/markdown makes browsers download it
    Entry{"mid", "audio/midi"},
    Entry{"midi", "audio/midi"},
    Entry{"mjs", "text/javascript; charset=utf-8"},
    Entry{"mkv", "video/x-matroska"},
    Entry{"mov", "video/quicktime"},
    Entry{"mp3", "audio/mpeg"},
    Entry{"mp4", "video/mp4"},
    Entry{"mpeg", "video/mpeg"},
    Entry{"mpg", "video/mpeg"},
    Entry{"odp", "application/vnd.oasis.opendocument.presentation"},
    Entry{"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    Entry{"odt", "application/vnd.oasis.opendocument.text"},
    Entry{"oga", "audio/ogg"},
    Entry{"ogg", "audio/ogg"},
    Entry{"ogv", "video/ogg"},
    Entry{"opus", "audio/opus"},
    Entry{"otf", "font/otf"},
    Entry{"pdf", "application/pdf"},
    Entry{"png", "image/png"},
    Entry{"ppt", "application/vnd.ms-powerpoint"},
    Entry{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    Entry{"py", "text/plain; charset=utf-8"},
    Entry{"rar", "application/vnd.rar"},
    Entry{"rtf", "application/rtf"},
    Entry{"srt", "text/plain; charset=utf-8"},
    Entry{"svg", "image/svg+xml"},
    Entry{"svgz", "image/svg+xml"},
    Entry{"tar", "application/x-tar"},
    Entry{"tif", "image/tiff"},
    Entry{"tiff", "image/tiff"},
    Entry{"ts", "video/mp2t"},
    Entry{"ttf", "font/ttf"},
    Entry{"txt", "text/plain; charset=utf-8"},
    Entry{"vtt", "text/vtt; charset=utf-8"},
    Entry{"wav", "audio/wav"},
    Entry{"weba", "audio/webm"},
    Entry{"webm", "video/webm"},
    Entry{"webp", "image/webp"},
    Entry{"wma", "audio/x-ms-wma"},
    Entry{"wmv", "video/x-ms-wmv"},
    Entry{"woff", "font/woff"},
    Entry{"woff2", "font/woff2"},
    Entry{"xhtml", "application/xhtml+xml"},
    Entry{"xls", "application/vnd.ms-excel"},
    Entry{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    Entry{"xml", "application/xml"},
    Entry{"xz", "application/x-xz"},
    Entry{"zip", "application/zip"},
};

// The order is by bytes: digits come before letters, and a prefix before the longer word, as "htm"
// before "html". An entry out of place stops the build here, where the binary search would
// otherwise miss it. A repeated extension passes this check, and the lookup would then use the
// first of the two.
static_assert(std::is_sorted(CONTENT_TYPES.begin(), CONTENT_TYPES.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }),
              "CONTENT_TYPES must stay sorted by extension");

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  // Only the last dot counts: "backup.tar.gz" is looked up as "gz", and ".png" as "png". A name
  // without a dot, or ending in one, has no extension to look up.
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return DEFAULT_CONTENT_TYPE;
  // The longest extensions in the table have five characters, such as "xhtml", so this only spares
  // the copy and search for hopeless ones. An entry longer than eight would never be found.
  if (file_name.size() - dot - 1 > 8) return DEFAULT_CONTENT_TYPE;
  // The table's keys are lowercase, so "JPG" must become "jpg" to match.
  const std::string extension = text::ascii_lowercase(file_name.substr(dot + 1));
  auto it = std::lower_bound(CONTENT_TYPES.begin(), CONTENT_TYPES.end(), extension,
                             [](const Entry& e, const std::string& key) { return e.first < key; });
  // lower_bound gives the first entry not less than the extension, which need not be equal: "mp2"
  // lands on "mp3" and must not be served as audio.
  if (it == CONTENT_TYPES.end() || it->first != extension) return DEFAULT_CONTENT_TYPE;
  return it->second;
}

bool can_run_script(std::string_view content_type) {
  // Drops the parameters: "text/html; charset=utf-8" becomes "text/html". Without a semicolon find
  // gives npos, and substr keeps the whole text. The comparisons below are exact, so the type must
  // be in lowercase with no space before the semicolon.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  // XML types count because a browser can run script elements in an XML document; the suffix test
  // extends this to types not named here.
  return essence == "text/html" || essence == "image/svg+xml" || essence == "application/xml" ||
         essence == "text/xml" || essence == "application/xhtml+xml" || essence.ends_with("+xml");
}

}  // namespace server
