#pragma once
// The operating-system errors an owner meets most, told apart whatever the system's own
// numbers for them, so the panel can put a sentence in the owner's language first.
#include <string>
#include <system_error>

namespace platform {

enum class ErrorKind { other, address_in_use, permission_denied, disk_full };

ErrorKind error_kind(const std::error_code& error);

// The system's own words for the error, in UTF-8. Windows gives them in the PC's language,
// and the C++ library would hand them over in the ANSI code page.
std::string error_text(const std::error_code& error);

}  // namespace platform
