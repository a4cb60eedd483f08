#pragma once
// The one filter every name from the web passes before it touches the disk.
#include <cstddef>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// A single name that is safe on every platform the files may be copied to: no
// separators, no control characters or invalid UTF-8, none of <>:"|?*, no trailing
// dots or blanks, never "." or "..", never a Windows device name (CON, NUL, COM1,
// LPT1, ... in any case, with or without an extension), at most 255 bytes of whole
// UTF-8 characters. Letters with accents, "ñ", digits, spaces and ordinary
// punctuation stay as typed. May come out empty.
std::string safe_file_name(std::string_view name);

}  // namespace server
