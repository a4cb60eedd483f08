/*
 * Checks the UTF-8 helpers at the edges of what the encoding allows: validating, decoding one
 * character, encoding and cutting to a length. The helpers also check one another, as encoded
 * characters are read back by the decoder and cut text must pass the validator.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/utf8.hpp"

namespace {

using text::is_valid_utf8;

// The lead byte narrows the range of the second byte: it starts at A0 after E0 and at 90 after F0,
// and it ends at 9F after ED and at 8F after F4. The rows take the last accepted and the first
// refused value at these edges, such as ED 9F BF and ED A0 80.
TEST(IsValidUtf8, EdgesOfEachSequenceLength) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"\x7F", true},
      {"\xC2\x80", true},           // U+0080
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xEE\x80\x80", true},       // U+E000
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"\x80", false},
      {"\xC3", false},  // cut short at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x41", false},  // continuation missing
      {"\xE2\x28\xA1", false},
      {"a\xC3\xA9z", true},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
  }
}

// A length of 0 is the refusal, for empty input too. The code cannot serve for that, because a NUL
// character is valid and decodes to code 0 with length 1.
TEST(DecodeUtf8, GivesTheCodePointAndLengthOfTheFirstSequenceOnly) {
  struct Case {
    std::string text;
    std::size_t length;
    char32_t code;  // only looked at when length > 0
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"Az", 1, U'A'},  // the rest is left alone
      {std::string(1, '\0'), 1, 0},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC!", 3, 0x20AC},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"", 0, 0},
      {"\x80", 0, 0},                  // a continuation cannot start a character
      {"\xC0\xAF", 0, 0},              // overlong '/'
      {"\xE0\x80\xAF", 0, 0},          // overlong '/'
      {"\xF0\x80\x80\xAF", 0, 0},      // overlong '/'
      {"\xED\xA0\x80", 0, 0},          // surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // past U+10FFFF
      {"\xF0\x9F\x98", 0, 0},          // cut short
      {"\xE2\x82\x41", 0, 0},          // third byte no continuation
      {"\xF0\x9F\x98\xC3\xA9", 0, 0},  // fourth byte starts a new character
  };
  for (const Case& c : cases) {
    // This value is no code point, so a decoder that returns a length without setting the code
    // fails the comparison, even in the row that expects 0.
    char32_t code = 0xFFFFFFFF;
    EXPECT_EQ(text::decode_utf8(c.text, code), c.length) << testing::PrintToString(c.text);
    if (c.length > 0) {
      EXPECT_EQ(code, c.code) << testing::PrintToString(c.text);
    }
  }
}

TEST(AppendUtf8, EncodesEachLengthSoTheDecoderReadsItBack) {
  // The codes are the last of one length and the first of the next. D7FF and E000 stand on either
  // side of the surrogates, which the decoder refuses.
  const char32_t codes[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  for (const char32_t code : codes) {
    // The leading x shows that encoding appends to the string; it is cut off again before
    // decoding.
    std::string out = "x";
    text::append_utf8(out, code);
    const std::string_view encoded = std::string_view(out).substr(1);
    char32_t back = 0;
    EXPECT_EQ(text::decode_utf8(encoded, back), encoded.size()) << static_cast<unsigned>(code);
    EXPECT_EQ(back, code);
    EXPECT_EQ(encoded.size(), code < 0x80 ? 1U : code < 0x800 ? 2U : code < 0x10000 ? 3U : 4U);
  }
}

TEST(Utf8Cut, NeverSplitsACharacter) {
  // "a" then é (2 bytes), € (3 bytes), 😀 (4 bytes): boundaries at 0, 1, 3, 6, 10.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The result is the largest boundary not above the maximum. A maximum of 5 would keep two of the
  // three bytes of €, so the cut falls back to 3. A maximum past the end gives the text's own
  // length, 10.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3},   {4, 3},   {5, 3},    {6, 6},
      {7, 6}, {8, 6}, {9, 6}, {10, 10}, {11, 10}, {100, 10},
  };
  for (const auto& [max, cut] : cases) {
    EXPECT_EQ(text::utf8_cut(text, max), cut) << max;
    EXPECT_TRUE(is_valid_utf8(std::string_view(text).substr(0, text::utf8_cut(text, max))));
  }
}

}  // namespace
