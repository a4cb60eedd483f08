#pragma once
// The one UTF-8 rule: well-formed sequences only, as every reader of outside text needs.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Length of the well-formed sequence at the start of `text` and its code point in `code`;
// 0 when it is not one (overlong form, surrogate, past U+10FFFF, cut short, or empty).
std::size_t decode_utf8(std::string_view text, char32_t& code);

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the encoding of `code`; the caller's code points are trusted as they are.
void append_utf8(std::string& out, char32_t code);

// The longest prefix of at most `max` bytes that does not split a character of valid
// UTF-8 text: cut there and the rest stays valid.
std::size_t utf8_cut(std::string_view text, std::size_t max);

}  // namespace text
