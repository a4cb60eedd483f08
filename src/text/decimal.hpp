#pragma once
// Decimal whole numbers from outside text, with every overflow checked.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace text {

// One or more ASCII digits and nothing else: no sign, no blanks, no "0x", no exponent.
// Leading zeros are fine. nullopt for anything else and for values above `limit`.
std::optional<std::uint64_t> parse_digits(
    std::string_view text, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// The same digits, but a value past 64 bits reads as UINT64_MAX rather than failing:
// for counts where "more than anything" is an answer of its own.
std::optional<std::uint64_t> parse_digits_saturating(std::string_view text);

// The whole text as a T: a '-' in front only for signed types, never '+' or blanks.
// nullopt when anything is left over or the value does not fit.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace text
