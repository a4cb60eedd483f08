#pragma once
// ASCII-only helpers for protocol tokens, header values and settings text: they never
// touch a byte above 0x7F, so UTF-8 passes through them unchanged.
#include <string>
#include <string_view>

namespace text {

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Value of a hexadecimal digit of either case, -1 for anything else.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every character of `set` cut from both ends.
inline std::string_view trim(std::string_view s, std::string_view set) {
  const auto first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// HTTP's optional white space: spaces and tabs, never line ends.
inline constexpr std::string_view BLANKS = " \t";
// What C's isspace() counts in the "C" locale.
inline constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";

inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view trim_blanks(std::string_view s) {
  return trim(s, BLANKS);
}

inline std::string_view trim_ascii_space(std::string_view s) {
  return trim(s, ASCII_SPACE);
}

}  // namespace text
