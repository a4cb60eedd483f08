/*
 * Checks the ASCII text helpers for case folding, trimming and hex digits. Each test runs a table
 * through its helper and prints the input on a mismatch. Bytes outside ASCII must come through
 * unchanged, so that UTF-8 text is not damaged.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "text/ascii.hpp"

namespace {

// The signs @ and [ lie just outside A to Z, and ` and { just outside a to z, so a range that is
// one too wide shows up here.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(text::ascii_lowercase("Content-TYPE: Ä É @[`{"), "content-type: Ä É @[`{");
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"Content-Type", "content-type", true},
      {"VARY", "vary", true},
      {"", "", true},
      {"vary", "varyy", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, not folded
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(text::iequals(a, b), equal) << a << " " << b;
}

TEST(AsciiTrim, CutsExactlyTheGivenSet) {
  struct Case {
    std::string_view text;
    std::string_view blanks;       // spaces and tabs
    std::string_view ascii_space;  // all six of isspace()
  };
  // In the second row the text starts with \r, which is no blank, so trim_blanks leaves even the
  // inner spaces alone.
  const Case cases[] = {
      {"  a b\t", "a b", "a b"},
      {"\r\n a \n", "\r\n a \n", "a"},
      {"\v\fa", "\v\fa", "a"},
      {" \t ", "", ""},
      {"", "", ""},
      {"\xC2\xA0"
       "a",
       "\xC2\xA0"
       "a",
       "\xC2\xA0"
       "a"},  // no-break space is not ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::trim_blanks(c.text), c.blanks) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(text::trim_ascii_space(c.text), c.ascii_space)
        << testing::PrintToString(std::string(c.text));
  }
  EXPECT_EQ(text::trim("  x  ", " "), "x");
  EXPECT_EQ(text::trim("\t x \t", " "), "\t x \t");
}

// The refused signs are direct neighbours of the three digit ranges, such as / and : around 0 to
// 9. The result -1 keeps them apart from the digit 0.
TEST(HexDigitValue, BothCasesAndNothingElse) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(text::hex_digit_value(c), value) << c;
}

}  // namespace
