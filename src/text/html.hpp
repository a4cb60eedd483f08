#pragma once
// HTML escaping for text and attribute values: the five characters that can end either.
#include <string>
#include <string_view>

namespace text {

void append_html_escaped(std::string& out, std::string_view text);
std::string html_escape(std::string_view text);

}  // namespace text
