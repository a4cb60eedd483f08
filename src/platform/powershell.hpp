#pragma once
// Text placed into PowerShell script text. Only single-quoted literals: inside double
// quotes PowerShell expands $variables, $(...) and backtick escapes, and a user's path
// may hold any of them.
#include <string>
#include <string_view>

namespace platform {

// text as a single-quoted PowerShell literal, its quotes doubled. PowerShell also ends a
// single-quoted string at the typographic quotes U+2018 to U+201B, so those are doubled
// as well; nothing else in a single-quoted literal is interpreted.
std::string powershell_literal(std::string_view text);

}  // namespace platform
