#include "server/http/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "text/ascii.hpp"

namespace http {

namespace {

// Measured on the explorer page of a 10,000-file folder (426 KB): level 1 takes 2.5 ms
// for 74 KB, level 6 5.4 ms for 65 KB; the page is made afresh for every request.
constexpr int GZIP_LEVEL = 1;

constexpr std::array<std::string_view, 5> COMPRESSIBLE_APPLICATION_TYPES = {
    "application/javascript", "application/json", "application/manifest+json", "application/xml",
    "image/svg+xml"};

// A weight as RFC 9110 writes it ("0", "0.5", "1.000"); nullopt for anything else.
std::optional<double> parse_weight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  double weight = text[0] - '0';
  if (text.size() == 1) return weight;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  double scale = 0.1;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    weight += (c - '0') * scale;
    scale /= 10;
  }
  if (weight > 1.0) return std::nullopt;
  return weight;
}

// One element of the list, "coding;q=w": the coding in lower case and its weight; a
// weight that cannot be read counts as 0, so a garbled element never turns gzip on.
std::pair<std::string, double> parse_element(std::string_view element) {
  auto semicolon = element.find(';');
  std::string coding = text::ascii_lowercase(text::trim_blanks(element.substr(0, semicolon)));
  double weight = 1.0;
  while (semicolon != std::string_view::npos) {
    element.remove_prefix(semicolon + 1);
    semicolon = element.find(';');
    std::string_view parameter = text::trim_blanks(element.substr(0, semicolon));
    auto equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !text::iequals(text::trim_blanks(parameter.substr(0, equals)), "q"))
      continue;
    weight = parse_weight(text::trim_blanks(parameter.substr(equals + 1))).value_or(0.0);
  }
  return {std::move(coding), weight};
}

}  // namespace

bool accepts_gzip(const Request& request) {
  std::optional<double> gzip_weight;
  std::optional<double> any_weight;
  // Several Accept-Encoding lines read as one list.
  for (const auto& [name, value] : request.headers) {
    if (name != "accept-encoding") continue;
    std::string_view list = value;
    while (!list.empty()) {
      auto comma = list.find(',');
      auto [coding, weight] = parse_element(list.substr(0, comma));
      std::optional<double>* slot = (coding == "gzip" || coding == "x-gzip") ? &gzip_weight
                                    : coding == "*"                          ? &any_weight
                                                                             : nullptr;
      if (slot != nullptr) *slot = std::max(slot->value_or(0.0), weight);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (gzip_weight) return *gzip_weight > 0.0;
  return any_weight && *any_weight > 0.0;
}

bool compressible_type(std::string_view content_type) {
  std::string type =
      text::ascii_lowercase(text::trim_blanks(content_type.substr(0, content_type.find(';'))));
  if (type.starts_with("text/")) return true;
  for (std::string_view known : COMPRESSIBLE_APPLICATION_TYPES)
    if (type == known) return true;
  return false;
}

std::string gzip(std::string_view data, int level) {
  if (data.size() > MAX_GZIP_INPUT) throw std::length_error("gzip: entrada demasiado grande");
  z_stream stream{};
  // 15 window bits + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: no se pudo iniciar zlib");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The bound holds the whole stream, so one call with Z_FINISH ends it.
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: zlib no terminó el flujo");
  out.resize(written);
  return out;
}

void compress_for(const Request& request, Response& response) {
  if (response.file || response.producer) return;
  const int status = response.status;
  if (status < 200 || status == 204 || status == 206 || status == 304) return;
  if (response.body.size() < MIN_COMPRESSED_BODY || response.body.size() > MAX_GZIP_INPUT) return;
  const std::string* type = response.find_header("Content-Type");
  if (type == nullptr || !compressible_type(*type)) return;
  // Already encoded, or a download whose bytes are the point: left as they are.
  if (response.find_header("Content-Encoding") != nullptr ||
      response.find_header("Content-Disposition") != nullptr)
    return;

  // Caches must keep the two forms apart, whichever this client gets.
  bool varies = false;
  for (auto& [name, value] : response.headers) {
    if (!text::iequals(name, "Vary")) continue;
    if (value.find('*') == std::string::npos) value += ", Accept-Encoding";
    varies = true;
  }
  if (!varies) response.header("Vary", "Accept-Encoding");

  if (!accepts_gzip(request)) return;
  std::string packed;
  try {
    packed = gzip(response.body, GZIP_LEVEL);
  } catch (const std::exception&) {
    return;  // the plain body is always a right answer
  }
  if (packed.size() >= response.body.size()) return;
  response.body = std::move(packed);
  response.header("Content-Encoding", "gzip");
}

}  // namespace http
