#pragma once
// Content type of a file by its name's extension, and which of them can run script.
#include <string_view>

namespace server {

inline constexpr std::string_view DEFAULT_CONTENT_TYPE = "application/octet-stream";

// The type for the file name's extension (case-insensitive); DEFAULT_CONTENT_TYPE
// when the extension is unknown or missing.
std::string_view content_type_for(std::string_view file_name);

// Types a browser may run script from when shown inline (HTML, SVG, XML, XHTML).
bool can_run_script(std::string_view content_type);

}  // namespace server
