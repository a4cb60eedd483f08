// The port rules: the panel's port text and the server's reading of the stored port.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "settings/port.hpp"

namespace {

using nlohmann::ordered_json;

// A refusal pairs the flag with 8080, so the second value is a usable port whichever way the check
// goes. The range runs from 1024 to 65535, both ends included. Blanks around the digits are cut
// and zeros in front are dropped, so " 9000 " and "09000" both give 9000, while a blank in the
// middle is refused.
TEST(ValidatePortNumber, AcceptsOnlyWholeDecimalNumbersInRange) {
  const struct {
    std::string text;
    bool valid;
    int port;
  } cases[] = {
      {"8081", true, 8081},
      {"1024", true, 1024},
      {"65535", true, 65535},
      {" 9000 ", true, 9000},
      {"\t9000\r\n", true, 9000},
      {"09000", true, 9000},
      {"1023", false, 8080},
      {"80", false, 8080},
      {"0", false, 8080},
      {"65536", false, 8080},
      {"99999999999999999999999999999", false, 8080},  // must not overflow into range
      {"18446744073709560000", false, 8080},
      {"", false, 8080},
      {"   ", false, 8080},
      {"abc", false, 8080},
      {"80a", false, 8080},
      {"9 000", false, 8080},
      {"-9000", false, 8080},
      {"+9000", false, 8080},
      {"0x2328", false, 8080},
      {"9e3", false, 8080},
      {"9000.0", false, 8080},
      {"\xef\xbc\x99\xef\xbc\x90\xef\xbc\x90\xef\xbc\x90", false, 8080},  // full-width digits
      {"\xc2\xa0"
       "9000",
       false, 8080},  // no-break space is not a blank here
      {std::string("90\0"
                   "00",
                   5),
       false, 8080},
  };
  for (const auto& c : cases) {
    // The quotes make blanks at either end of the text visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(settings::validate_port_number(c.text), std::make_pair(c.valid, c.port));
  }
}

// Three outcomes are kept apart: a missing key or a document that is no object gives the default
// 8080, a readable number is returned as it is, and a stored value that cannot be read gives
// nullopt. A number may be negative here, but text may hold digits only, so -5 passes and "-80"
// does not.
TEST(PortFromDocument, ReadsIntegersAndDigitTextOnly) {
  const struct {
    const char* name;
    // Parsed JSON stores 9000 as an unsigned number, while a C++ int literal such as -5 is stored
    // as a signed one, so both kinds get read.
    ordered_json document;
    std::optional<long long> port;
  } cases[] = {
      {"absent", ordered_json::object(), 8080},
      {"not an object", ordered_json::array({9000}), 8080},
      {"unsigned", ordered_json::parse(R"({"port": 9000})"), 9000},
      {"signed", {{"port", -5}}, -5},  // range is the caller's check
      {"below range kept", {{"port", 80}}, 80},
      {"integral float", ordered_json::parse(R"({"port": 9000.0})"), 9000},
      {"digit text", {{"port", "9000"}}, 9000},
      {"digit text with blanks", {{"port", " 9000\n"}}, 9000},
      {"fractional float", {{"port", 3.5}}, std::nullopt},
      {"huge float", ordered_json::parse(R"({"port": 1e300})"), std::nullopt},
      {"huge unsigned", {{"port", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt},
      {"huge digit text", {{"port", "99999999999999999999"}}, std::nullopt},
      {"signed text", {{"port", "-80"}}, std::nullopt},
      {"word", {{"port", "abc"}}, std::nullopt},
      {"empty text", {{"port", ""}}, std::nullopt},
      {"boolean", {{"port", true}}, std::nullopt},
      {"null", {{"port", nullptr}}, std::nullopt},
      {"object", {{"port", {{"n", 1}}}}, std::nullopt},
      {"list", {{"port", ordered_json::array({9000})}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings::port_from_document(c.document), c.port);
  }
}

}  // namespace
