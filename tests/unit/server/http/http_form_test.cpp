/*
 * Literal form bodies go through parse_form_urlencoded, and the resulting field list is compared
 * whole, so order, repeats and dropped fields all count. A second test looks fields up by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/http/form.hpp"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  const char* body;
  Fields expected;
};

// A plus sign turns into a space only where it stands unescaped: "two+words" gives "two words",
// but "a%2Bb" keeps its plus.
TEST(ParseFormUrlencoded, Table) {
  const FormCase cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"&&&", {}},
      {"remember", {{"remember", ""}}},
      {"a=&b", {{"a", ""}, {"b", ""}}},
      {"=x", {{"", "x"}}},
      {"expr=a=b", {{"expr", "a=b"}}},
      {"q=two+words&p=a%2Bb", {{"q", "two words"}, {"p", "a+b"}}},
      {"first+name=J%C3%B6rg", {{"first name", "J\xC3\xB6rg"}}},
      {"path=%2Fdocs%2Fa%20b", {{"path", "/docs/a b"}}},
      // Undecodable fields go; their neighbours stay.
      {"a=%ZZ&b=2", {{"b", "2"}}},
      {"a=1&b%=2&c=3", {{"a", "1"}, {"c", "3"}}},
      {"user=admin%00&pass=x", {{"pass", "x"}}},
      {"a=%C0%AF&b=%FF&c=ok", {{"c", "ok"}}},
      {"name=%", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::parse_form_urlencoded(c.body).fields, c.expected) << c.body;
  }
}

// Names match by exact case. An empty field yields a pointer to an empty string, a missing one
// yields null, and the repeated "name" stays in fields.
TEST(ParseFormUrlencoded, GetReturnsTheFirstOfRepeatedFields) {
  const auto form = http::parse_form_urlencoded("name=a.txt&other=1&name=b.txt&empty=");
  ASSERT_NE(form.get("name"), nullptr);
  EXPECT_EQ(*form.get("name"), "a.txt");
  ASSERT_NE(form.get("empty"), nullptr);
  EXPECT_EQ(*form.get("empty"), "");
  EXPECT_EQ(form.get("missing"), nullptr);
  EXPECT_EQ(form.get("Name"), nullptr);
  EXPECT_EQ(form.fields.size(), 4u);
}

}  // namespace
