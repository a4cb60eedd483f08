/*
 * Checks that escaping replaces angle brackets, ampersands and both kinds of quote, and leaves
 * other bytes alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/html.hpp"

namespace {

TEST(HtmlEscape, EscapesWhatEndsTextOrAnAttribute) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\" onload=\"x", "&#34; onload=&#34;x"},
      {"a&amp;b", "a&amp;amp;b"},  // already escaped text is escaped again
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::html_escape(in), out) << in;
    // The tag already in the string shows that appending keeps what is there and escapes just the
    // new text.
    std::string appended = "<p>";
    text::append_html_escaped(appended, in);
    EXPECT_EQ(appended, "<p>" + out) << in;
  }
}

}  // namespace
