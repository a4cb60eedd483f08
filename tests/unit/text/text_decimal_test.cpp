/*
 * Checks three readers of decimal text that differ in how they treat large values. parse_digits
 * refuses what lies above the caller's limit, parse_digits_saturating gives the largest 64-bit
 * value instead, and parse_integer refuses what the requested type cannot hold. In each of them
 * the whole text must be the number, so empty text or a trailing character gives nullopt.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "text/decimal.hpp"

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

TEST(ParseDigits, OnlyAsciiDigitsWithinTheLimit) {
  struct Case {
    std::string text;
    // The limit itself is still accepted: with 65535, the text "65535" passes and "65536" does
    // not.
    std::uint64_t limit;
    std::optional<std::uint64_t> value;
  };
  // Two rows overflow at different steps. For 18446744073709551616 the last multiplication by ten
  // still fits and adding the 6 does not; for 184467440737095516150 the multiplication itself goes
  // past 64 bits.
  const Case cases[] = {
      {"0", U64_MAX, 0},
      {"007", U64_MAX, 7},
      {"18446744073709551615", U64_MAX, U64_MAX},
      {"18446744073709551616", U64_MAX, std::nullopt},  // one past 64 bits
      {"99999999999999999999", U64_MAX, std::nullopt},
      {"184467440737095516150", U64_MAX, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"0000000000000000000000065535", 65535, 65535},  // zeros in front never overflow
      {"9", 8, std::nullopt},                          // a single digit above the limit
      {"0", 0, 0},
      {"1", 0, std::nullopt},
      {"", U64_MAX, std::nullopt},
      {"+1", U64_MAX, std::nullopt},
      {"-1", U64_MAX, std::nullopt},
      {" 1", U64_MAX, std::nullopt},
      {"1 ", U64_MAX, std::nullopt},
      {"1e3", U64_MAX, std::nullopt},
      {"0x10", U64_MAX, std::nullopt},
      {"1_000", U64_MAX, std::nullopt},
      {"\xD9\xA1", U64_MAX, std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {std::string("1\0", 2), U64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::parse_digits(c.text, c.limit), c.value) << c.text << " limit " << c.limit;
  }
}

// nullopt is left for text that is no number, so a caller can tell "too large" from "not digits".
TEST(ParseDigitsSaturating, ValuesPast64BitsReadAsTheLargest) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", U64_MAX},
      {"18446744073709551616", U64_MAX},
      {"99999999999999999999999999999999", U64_MAX},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(text::parse_digits_saturating(text), value) << text;
  }
}

TEST(ParseInteger, TheWholeTextAsTheType) {
  // The digits of the lowest int, 2147483648, do not fit an int without their sign, so they cannot
  // be read as a positive int and negated afterwards. The expected value is written as a
  // subtraction for the same reason.
  const std::pair<std::string, std::optional<int>> ints[] = {
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", std::nullopt},
      {"-7", -7},
      {"+7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7x", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : ints) EXPECT_EQ(text::parse_integer<int>(text), value) << text;

  const std::pair<std::string, std::optional<std::int64_t>> longs[] = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, value] : longs) {
    EXPECT_EQ(text::parse_integer<std::int64_t>(text), value) << text;
  }
  // Unsigned types take no sign at all.
  EXPECT_EQ(text::parse_integer<unsigned>("-1"), std::nullopt);
  // An int would refuse this value, so the bound follows the type asked for.
  EXPECT_EQ(text::parse_integer<unsigned>("4294967295"), 4294967295U);
}

}  // namespace
