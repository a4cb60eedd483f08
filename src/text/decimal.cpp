/*
 * Both readers test for overflow before adding each digit; one then fails, the other stays at the
 * maximum.
 */
#include "text/decimal.hpp"

namespace text {

std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rearranged so that nothing wraps: with limit 65535 and value 6553, digit 5 passes (65530 /
    // 10 is 6553) and digit 6 fails (65529 / 10 is 6552).
    if (digit > limit || value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_digits_saturating(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The loop goes on after reaching MAX, so a later non-digit still gives nullopt.
    value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace text
