#include "settings/config_codec.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "settings/base64.hpp"
#include "text/utf8.hpp"

#ifndef CELVARA_SETTINGS_KEY
#error "CELVARA_SETTINGS_KEY must be defined by the build"
#endif

namespace settings {
namespace {

constexpr std::string_view SETTINGS_KEY = CELVARA_SETTINGS_KEY;
static_assert(SETTINGS_KEY.size() == 24, "the settings key is 24 bytes");

// XOR is its own inverse: the same call hides and reveals.
std::string xor_with_key(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= SETTINGS_KEY[i % SETTINGS_KEY.size()];
  return out;
}

std::optional<nlohmann::ordered_json> parse_json(std::string_view text) {
  auto value = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::string encrypt_data(const nlohmann::ordered_json& document) {
  // ensure_ascii: every non-ASCII character becomes \uXXXX (surrogate pairs above
  // U+FFFF), so the hidden text is pure ASCII.
  return base64_encode(xor_with_key(document.dump(4, ' ', true)));
}

std::optional<std::string> decrypt_data(std::string_view file_text) {
  auto bytes = base64_decode_lenient(file_text);
  if (!bytes) return std::nullopt;
  std::string text = xor_with_key(*bytes);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<nlohmann::ordered_json> decode_settings_text(std::string_view file_text) {
  if (auto text = decrypt_data(file_text)) {
    if (auto document = parse_json(*text)) return document;
  }
  // A file written by hand: plain JSON, read as UTF-8 (a leading BOM is accepted).
  return parse_json(file_text);
}

std::optional<nlohmann::ordered_json> read_settings_file(const std::filesystem::path& file) {
  const auto text = platform::read_file(file, MAX_SETTINGS_FILE_BYTES);
  if (!text) return std::nullopt;
  return decode_settings_text(*text);
}

}  // namespace settings
