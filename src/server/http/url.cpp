/*
 * Translates between raw text and its percent-encoded form. Decoding is all or nothing, with the
 * NUL and UTF-8 checks made on the finished bytes; encoding takes any bytes and also escapes "+",
 * so valid text without NUL decodes back unchanged in either mode.
 */
#include "server/http/url.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace http {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Lenient decoders that pass "%zz" through let two layers disagree on a name.
      if (text.size() - i < 3) return std::nullopt;
      const int high = text::hex_digit_value(text[i + 1]);
      const int low = text::hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash that the result no longer tells from a literal one.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // A NUL would cut the name short wherever it meets a C API.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  // One character may span several escapes: "%C3%A9" passes, "%C3" alone does not.
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    // Where char is signed, 0xC3 would be negative and index before HEX.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte) || byte == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace http
