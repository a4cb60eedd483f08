// The on-disk form of config.json: encoding, lenient reading and the fallbacks.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sandbox.hpp"
#include "settings/base64.hpp"
#include "settings/config_codec.hpp"
#include "settings/server_config.hpp"

namespace {

using nlohmann::ordered_json;
using settings::base64_decode_lenient;
using settings::base64_encode;
using settings::decode_settings_text;
using settings::decrypt_data;
using settings::encrypt_data;

// The key is the build's secret; the tests recover it from one encoding so they can
// hide arbitrary bytes the way the file does.
std::string recovered_key() {
  // The text has to cover all 24 key positions, or the end of the key could not be recovered.
  const ordered_json document = {{"padding", "a text well over twenty-four bytes long"}};
  // This must match the serialization inside encrypt_data byte for byte: indent of four blanks and
  // non-ASCII escaped. Any difference in the first 24 bytes would give a wrong key.
  const std::string plain = document.dump(4, ' ', true);
  const std::string hidden = *base64_decode_lenient(encrypt_data(document));
  std::string key(24, '\0');
  // Hiding is a XOR with the key, so for a plain byte p and key byte k, p ^ (p ^ k) gives k back.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(plain[i] ^ hidden[i]);
  return key;
}

// Does the masking of encrypt_data without its JSON step, so a test can hide bytes that the
// serializer would escape or refuse, such as broken UTF-8.
std::string obfuscate(std::string_view plain) {
  // Recovered on the first call and then kept, since the key does not change during a run.
  static const std::string key = recovered_key();
  std::string bytes(plain);
  // The key repeats from the start of the text: byte 23 uses key[23] and byte 24 uses key[0]
  // again.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % key.size()];
  return base64_encode(bytes);
}

// Built to expose losses: accents, an emoji written as a surrogate pair, backslashes, null and a
// fraction. The unknown keys are out of alphabetical order (zeta before alpha, b before a), so a
// codec that sorts keys would be noticed.
ordered_json sample_document() {
  return ordered_json::parse(R"({
    "port": 9000,
    "users": [{"username": "Jos\u00e9 Mu\u00f1oz", "password": "\u00f1and\u00fa \ud83d\ude00",
               "folders": [{"path": "C:\\Users\\Jos\u00e9\\Celvara", "allow_uploads": true}],
               "collapsed": false}],
    "zeta_extra": {"b": 1, "a": [true, null, 2.5]},
    "alpha_extra": "kept"
  })");
}

TEST(SettingsEncoding, IsOneLineOfPaddedBase64OverPureAsciiJson) {
  const std::string content = encrypt_data(sample_document());
  // The pattern has no room for a line break, so this also proves the single line.
  EXPECT_TRUE(std::regex_match(content, std::regex("[A-Za-z0-9+/]*={0,2}")));
  EXPECT_EQ(content.size() % 4, 0u);
  // Obfuscated: the Base64 alone does not reveal the JSON.
  EXPECT_NE(base64_decode_lenient(content)->front(), '{');
  const auto text = decrypt_data(content);
  ASSERT_TRUE(text);
  // The cast matters where char is signed: a byte such as 0xc3 would be negative there and pass
  // the comparison.
  for (const char c : *text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// Fixes the exact layout, since recovered_key relies on it. U+1F600 lies above U+FFFF and is
// escaped as two halves: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten
// bits de00. An empty array stays on one line.
TEST(SettingsEncoding, HiddenTextIsIndentedByFourWithEscapes) {
  const ordered_json document = {
      {"port", 8080},
      {"users",
       ordered_json::array({{{"username", "Jos\u00e9"}, {"password", "\u00f1\U0001F600"}}})},
      {"empty", ordered_json::array()},
      {"extra", {{"a", true}}}};
  const std::string expected =
      "{\n"
      "    \"port\": 8080,\n"
      "    \"users\": [\n"
      "        {\n"
      "            \"username\": \"Jos\\u00e9\",\n"
      "            \"password\": \"\\u00f1\\ud83d\\ude00\"\n"
      "        }\n"
      "    ],\n"
      "    \"empty\": [],\n"
      "    \"extra\": {\n"
      "        \"a\": true\n"
      "    }\n"
      "}";
  EXPECT_EQ(decrypt_data(encrypt_data(document)), expected);
}

TEST(SettingsEncoding, RoundTripKeepsValuesAndKeyOrder) {
  const ordered_json cases[] = {
      sample_document(),
      ordered_json::object(),
      {{"z", 1}, {"\u00e9t\u00e9", {{"y", "\u4e2d\u6587"}, {"b", "\U0001F4C1"}}}, {"a", -3}},
  };
  for (const auto& document : cases) {
    SCOPED_TRACE(document.dump());
    const auto decoded = decode_settings_text(encrypt_data(document));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->dump(), document.dump());  // dump compares the order too
  }
}

// The lengths cover each remainder of three: one byte left over gives "==", two give "=", none
// gives no padding. The last vector reaches the two symbols that are not letters or digits: fb ff
// splits into the six-bit values 62, 63 and 60, which are '+', '/' and '8'.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode_lenient(text), bytes);
  }
  // Includes the zero byte, so neither direction may treat the data as a C string.
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  EXPECT_EQ(base64_decode_lenient(base64_encode(every_byte)), every_byte);
}

// Stray characters are dropped first, and what remains must be whole groups of four with the right
// padding. " Zm*9v-Y_m", the two bytes of the accent and "Fy!" leave "Zm9vYmFy", which is
// "foobar". That literal is split before "Fy" because F is a hex digit and would otherwise join
// the \xa9 escape.
TEST(Base64, LenientReadingSkipsStrayCharactersButNotBadPadding) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"},  // line breaks
      {" Zm*9v-Y_m\xc3\xa9"
       "Fy!",
       "foobar"},  // blanks, URL-safe and non-ASCII bytes are skipped
      {"Zm8=\n", "fo"},
      {"Zg=\n=", "f"},          // padding split by a line break
      {"Zg", std::nullopt},     // padding missing
      {"Zg=", std::nullopt},    // padding short
      {"Zg===", std::nullopt},  // padding too long
      {"Zm8", std::nullopt},
      {"Zm8==", std::nullopt},
      {"Zm9v=", std::nullopt},  // padding after a whole group
      {"Zm9vY", std::nullopt},  // one character carries no whole byte
      {"Zm9vY===", std::nullopt},
      {"Zg==Zm9v", std::nullopt},  // data after the padding
      {"=", std::nullopt},
      {"", ""},
      {"\n\t ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Empty or all-blank input must give a present, empty string, which is a different result from
    // the nullopt of a refused text.
    EXPECT_EQ(base64_decode_lenient(c.text), c.bytes);
  }
}

TEST(SettingsDecoding, ToleratesLineBreaksAndStrayCharacters) {
  const std::string content = encrypt_data(sample_document());
  const std::string expected = *decrypt_data(content);
  std::string wrapped;
  // substr stops at the end of the text, so the last line may be shorter than 76 characters.
  for (std::size_t i = 0; i < content.size(); i += 76) wrapped += content.substr(i, 76) + "\r\n";
  EXPECT_EQ(decrypt_data(wrapped), expected);
  std::string noisy;
  // Puts noise before characters 0, 7, 14 and so on, a step that does not line up with the groups
  // of four.
  for (std::size_t i = 0; i < content.size(); ++i)
    noisy += (i % 7 == 0 ? "*\xc3\xa9 " : "") + content.substr(i, 1);
  EXPECT_EQ(decrypt_data(noisy), expected);
  // The length was a multiple of four, so one character less leaves an incomplete group whether or
  // not it was padding.
  EXPECT_FALSE(decrypt_data(content.substr(0, content.size() - 1)));
  EXPECT_FALSE(decrypt_data(content + "="));
}

// Only the encoding is judged here, not JSON: the U+FFFF row is no JSON document and still passes.
// The overlong rows all spell '/' in too many bytes, ed a0 80 would be the surrogate U+D800, and
// f4 90 80 80 would be U+110000, one past the last code point.
TEST(SettingsDecoding, HiddenTextMustBeStrictUtf8) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", "{\"a\": 1}", true},
      {"raw two-byte", "\"\xc3\xb1\"", true},
      {"raw four-byte", "\"\xf0\x9f\x98\x80\"", true},
      {"U+FFFF", "\xef\xbf\xbf", true},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"overlong two-byte", "\xc0\xaf", false},
      {"overlong three-byte", "\xe0\x80\xaf", false},
      {"overlong four-byte", "\xf0\x80\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut sequence", "ab\xe2\x82", false},
      {"lone continuation", "\x80", false},
      {"invalid byte", "a\xff", false},
      {"bad continuation", "\xc3\x28", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are hidden directly because encrypt_data takes a JSON document and could not carry
    // broken sequences this far.
    const auto text = decrypt_data(obfuscate(c.text));
    if (c.valid) {
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_FALSE(text);
    }
  }
}

TEST(SettingsDecoding, FallsBackToPlainJsonWhenTheHiddenTextFails) {
  // Plain JSON whose Base64 characters alone decode, but to bytes that are not UTF-8
  // (first case) or not JSON (second case) once unmasked.
  const std::string not_utf8 = obfuscate("\xff\xfe\xfd");
  const std::string not_json = obfuscate("abc");
  // Three bytes fill exactly one group without padding. The brackets and quotes added below are
  // outside the Base64 alphabet and get skipped, so the plain document also decodes as Base64 and
  // the hidden reading really is tried first.
  ASSERT_EQ(not_utf8.size(), 4u);
  for (const auto& hidden : {not_utf8, not_json}) {
    const std::string plain = "[\"" + hidden + "\"]";
    SCOPED_TRACE(plain);
    ASSERT_TRUE(base64_decode_lenient(plain));
    EXPECT_EQ(decode_settings_text(plain), ordered_json::array({hidden}));
  }
  // The two texts fail at different stages. The first is refused by decrypt_data itself; the
  // second passes it as valid UTF-8 and fails only when decode_settings_text parses it as JSON.
  EXPECT_FALSE(decrypt_data(not_utf8));
  EXPECT_EQ(decrypt_data(not_json), "abc");
}

class SettingsFileReading : public ::testing::Test {
 protected:
  // Declared before `file_`, whose initializer uses it; members are initialized in declaration
  // order.
  testing_support::TempDir dir_;
  std::filesystem::path file_ = dir_ / "config.json";
};

// The truncated row keeps 40 characters, which are ten whole groups, so Base64 and UTF-8 succeed
// and only the JSON parse of the 30 bytes fails. The cut padding row already fails at Base64. An
// array is returned as it is, because this reader does not insist on an object.
TEST_F(SettingsFileReading, AcceptsBothEncodingsAndRejectsTheRest) {
  const ordered_json document = sample_document();
  const std::string encoded = encrypt_data(document);
  const struct {
    const char* name;
    std::string content;
    std::optional<ordered_json> expected;
  } cases[] = {
      {"obfuscated", encoded, document},
      {"obfuscated, editor's line break", encoded + "\n", document},
      {"plain JSON", R"({"port": 9000, "users": []})",
       ordered_json{{"port", 9000}, {"users", ordered_json::array()}}},
      {"plain JSON, raw UTF-8 and BOM", "\xef\xbb\xbf{\"u\": \"Jos\xc3\xa9\"}",
       ordered_json{{"u", "Jos\u00e9"}}},
      {"not an object", "[1, 2]", ordered_json::array({1, 2})},
      {"garbage", "hello world", std::nullopt},
      {"binary", std::string("\x00\xff\x10\x80\x01", 5), std::nullopt},
      {"truncated", encoded.substr(0, 40), std::nullopt},
      {"cut padding", encoded.substr(0, encoded.size() - 1), std::nullopt},
      {"empty", "", std::nullopt},
      {"plain JSON, not UTF-8", "{\"u\": \"Jos\xe9\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_text(file_, c.content);
    const auto read = settings::read_settings_file(file_);
    // An ASSERT leaves the test here on a mismatch, so `c.expected` surely holds a value when it
    // is dereferenced below.
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(read->dump(), c.expected->dump());
    }
  }
}

TEST_F(SettingsFileReading, MissingFileOrFolderReadsAsNothing) {
  EXPECT_FALSE(settings::read_settings_file(file_));
  // A directory now stands at the path of the file, so the path exists but cannot be read as
  // settings.
  std::filesystem::create_directory(file_);
  EXPECT_FALSE(settings::read_settings_file(file_));
}

TEST_F(SettingsFileReading, FileAboveTheSizeLimitIsUnreadable) {
  // Valid plain JSON padded with blanks, so only the limit can refuse it.
  std::string content = "{}";
  // The limit is inclusive: exactly this many bytes are read, and one more blank is refused. JSON
  // ignores blanks after the value, so the size is the only difference between the two.
  content.resize(settings::MAX_SETTINGS_FILE_BYTES, ' ');
  testing_support::write_text(file_, content);
  EXPECT_EQ(settings::read_settings_file(file_), ordered_json::object());
  testing_support::write_text(file_, content + " ");
  EXPECT_FALSE(settings::read_settings_file(file_));
}

// Where read_settings_file tells "nothing" apart from a non-object value, load_server_config turns
// both into an empty object, so its caller can look up members without checking the type first.
TEST_F(SettingsFileReading, ServerGetsTheStoredObjectOrAnEmptyOne) {
  EXPECT_EQ(settings::load_server_config(file_), ordered_json::object());
  const struct {
    std::string content;
    ordered_json expected;
  } cases[] = {
      {encrypt_data({{"users", ordered_json::array()}}),
       {{"users", ordered_json::array()}}},  // no defaults added
      {"[1, 2]", ordered_json::object()},
      {"\"text\"", ordered_json::object()},
      {"null", ordered_json::object()},
      {"garbage", ordered_json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    testing_support::write_text(file_, c.content);
    EXPECT_EQ(settings::load_server_config(file_).dump(), c.expected.dump());
  }
}

}  // namespace
