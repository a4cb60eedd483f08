/*
 * Turns arbitrary device bytes into bounded, printable text. printable walks the input, asks
 * character_length whether a well-formed UTF-8 character starts at the current byte, and either
 * copies that character whole or writes one question mark.
 */
#include "net/upnp_text.hpp"

namespace net::upnp {
namespace {

// The length of the well-formed UTF-8 character at text[i], or 0 when there is none.
std::size_t character_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a character cut off by the end of the text
  // gives 0 instead of a read past it.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text, std::size_t max_bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = character_length(text, i);
    const unsigned char first = static_cast<unsigned char>(text[i]);
    const bool control = length == 1 && (first < 0x20 || first == 0x7f);
    const std::size_t taken = length == 0 ? 1 : length;
    const std::size_t written = (length == 0 || control) ? 1 : length;
    // With max_bytes 4, "abc" followed by a two-byte character ends as "abc", since 3 + 2 exceeds
    // 4.
    if (out.size() + written > max_bytes) break;
    if (length == 0 || control) {
      out += '?';
    } else {
      out.append(text.substr(i, length));
    }
    i += taken;
  }
  return out;
}

}  // namespace net::upnp
