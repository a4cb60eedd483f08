#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Decodes %XX escapes (and "+" as a blank when plus_as_space, as in form bodies).
// nullopt for a malformed escape, a decoded NUL byte, or a result that is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space = false);

// Percent-encodes a URL path: unreserved characters and "/" stay, every other byte becomes %XX.
std::string percent_encode_path(std::string_view path);

}  // namespace http
