#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/") for the settings file.
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Padded with "=", on one line, no line break at the end.
std::string base64_encode(std::string_view bytes);

// Lenient reading of a settings file:
// - characters outside the alphabet and "=" (line breaks, blanks, stray bytes) are skipped;
// - "=" is padding and ends the data: an alphabet character after it is a failure;
// - with n alphabet characters, n % 4 == 0 takes no "=", 3 takes exactly one, 2 exactly
//   two, and 1 is always a failure (a lone character carries no whole byte);
// - unused low bits of the last character are ignored.
// nullopt when the padding is wrong.
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace settings
