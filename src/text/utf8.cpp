/*
 * Decodes, checks, encodes and cuts UTF-8. decode_utf8 holds the rules, and is_valid_utf8 applies
 * it along the text, advancing by the length it returns. append_utf8 and utf8_cut check nothing
 * and rely on valid input.
 */
#include "text/utf8.hpp"

namespace text {

std::size_t decode_utf8(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // The second byte's range is what rules out overlongs, surrogates and code points
  // past U+10FFFF; the later ones are plain continuations.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    // E0 followed by less than A0 would spell a point below U+0800, which fits in two bytes; ED
    // followed by more than 9F would spell a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    // F0 followed by less than 90 would stay below U+10000, and F4 followed by more than 8F would
    // pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first so that neither p[1] nor the loop below reads past the end.
  if (text.size() < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    // Each continuation adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    point = (point << 6) | (p[i] & 0x3F);
  }
  // Set only on success; after a return of 0 the caller's code is unchanged.
  code = point;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    // ASCII runs are most of what the server reads: no decoding for them.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    char32_t code = 0;
    const std::size_t length = decode_utf8(text, code);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::size_t utf8_cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  // text[end] is the first byte left out. While it is a continuation, the cut lies inside a
  // character and moves back to its lead byte: for 61 C3 A9 and max 2, the result is 1.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace text
