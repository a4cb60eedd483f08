// Values handed to inline handlers: a literal that reads back exactly and can break
// out of neither the string, the HTML attribute nor a script element.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/pages/script_string.hpp"

using server::script_string_literal;

TEST(ScriptStringLiteral, EscapesWhatCouldEndTheStringOrTheMarkup) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"0/Fotos/a.jpg", "\"0/Fotos/a.jpg\""},
      {"a\"b'c", "\"a\\u0022b\\u0027c\""},
      {"</script><b>&amp;", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x7f", "\"\\u001f\\u007f\""},
      {"ñandú 📁", "\"ñandú 📁\""},
      {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(script_string_literal(c.text), c.literal) << c.text;
}

TEST(ScriptStringLiteral, ReadsBackAsTheSameText) {
  // A JSON reader reads script string literals of this form exactly as a browser does.
  const std::string texts[] = {"a\"b'c<d>e&f\\g", "tab\there\nnew\x01", "C:\\Users\\Ana",
                               "ü€𝄞\u2028", "%2e%2e/#?"};
  for (const std::string& text : texts) {
    const std::string literal = script_string_literal(text);
    EXPECT_EQ(literal.find_first_of("<>&'", 0), std::string::npos) << literal;
    EXPECT_EQ(literal.find('"', 1), literal.size() - 1) << literal;
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
  }
}
