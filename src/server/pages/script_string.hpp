#pragma once
// Values handed to inline handlers of the pages: a script string literal that the
// HTML escaping of the template then wraps, so the handler gets the value back exactly.
#include <string>
#include <string_view>

namespace server {

// The text as a JSON-style string literal, quotes included, with "<", ">", "&", both
// quote characters, control characters and U+2028/U+2029 written as \u escapes, so the
// literal can close neither the string, the attribute nor a <script> element.
std::string script_string_literal(std::string_view text);

}  // namespace server
