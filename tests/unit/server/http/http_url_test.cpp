/*
 * Checks percent-decoding and path encoding against tables of exact bytes, then joins the two in a
 * round trip. Decoding can fail and returns an optional, while encoding accepts any bytes and
 * always gives a string. The round trip therefore uses only names that are valid UTF-8 without
 * NUL.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/http/url.hpp"

namespace {

using http::percent_decode;
using http::percent_encode_path;

struct DecodeCase {
  const char* label;
  std::string input;
  // Chooses between the two readings of "+": a blank in form data, the character itself in paths.
  bool plus_as_space;
  // A nullopt means the input must be refused as a whole, with no partly decoded text.
  std::optional<std::string> expected;
};

TEST(PercentDecode, Table) {
  // UTF-8 is judged on the decoded bytes, not on the input: a raw C3 followed by %A9 is accepted
  // as one character, while %C3 alone is refused. "%2B" stays a plus even in forms, so blanks must
  // not be substituted after decoding. The raw NUL row gives its length, because the string would
  // otherwise end at the NUL.
  const DecodeCase cases[] = {
      {"plain text passes", "report.pdf", false, "report.pdf"},
      {"empty", "", false, ""},
      {"upper-case hex", "%41%42", false, "AB"},
      {"lower-case hex", "caf%c3%a9", false, "caf\xC3\xA9"},
      {"encoded slash is just a byte", "a%2Fb", false, "a/b"},
      {"four-byte character", "%F0%9F%98%80", false, "\xF0\x9F\x98\x80"},
      {"raw UTF-8 passes", "\xC3\xA9t\xC3\xA9", false, "\xC3\xA9t\xC3\xA9"},
      {"space escape", "a%20b", false, "a b"},
      {"plus kept in paths", "a+b", false, "a+b"},
      {"plus is a blank in forms", "a+b", true, "a b"},
      {"encoded plus stays a plus in forms", "a%2Bb", true, "a+b"},
      {"escaped percent", "100%25", false, "100%"},
      {"lone percent", "%", false, std::nullopt},
      {"percent at end", "abc%", false, std::nullopt},
      {"one hex digit", "abc%4", false, std::nullopt},
      {"non-hex digit", "%G1", false, std::nullopt},
      {"non-hex second digit", "%1G", false, std::nullopt},
      {"double percent", "%%41", false, std::nullopt},
      {"sign is not a digit", "%+1", false, std::nullopt},
      {"encoded NUL", "a%00b", false, std::nullopt},
      {"raw NUL", std::string("a\0b", 3), false, std::nullopt},
      {"truncated sequence", "%C3", false, std::nullopt},
      {"overlong slash", "%C0%AF", false, std::nullopt},
      {"surrogate", "%ED%A0%80", false, std::nullopt},
      {"past U+10FFFF", "%F4%90%80%80", false, std::nullopt},
      {"stray continuation byte", "%80", false, std::nullopt},
      {"raw invalid byte", "a\xFF", false, std::nullopt},
      {"mixed raw and escaped halves", "\xC3%A9", false, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.input, c.plus_as_space), c.expected) << c.label;
  }
}

TEST(PercentEncodePath, Table) {
  // The slash is kept so that a path stays a path; apart from it only letters, digits and "-._~"
  // pass unescaped. The bytes 00 and FF are encoded here although percent_decode would refuse them
  // on the way back.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/docs/a/b", "/docs/a/b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"my file.txt", "my%20file.txt"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"100%", "100%25"},
      {"a?b#c&d+e=f", "a%3Fb%23c%26d%2Be%3Df"},
      {"back\\slash", "back%5Cslash"},
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
      {"'\"<>", "%27%22%3C%3E"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percent_encode_path(input), expected) << input;
  }
}

// The plus in the third name survives because it is encoded as %2B, so it does not matter how the
// decoder treats a bare one.
TEST(PercentEncodePath, DecodesBackToTheSameName) {
  const std::string names[] = {"/a b/c%d", "/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.txt",
                               "/x+y?z#", "/~user/.hidden"};
  for (const auto& name : names) {
    EXPECT_EQ(percent_decode(percent_encode_path(name)), name);
  }
}

}  // namespace
