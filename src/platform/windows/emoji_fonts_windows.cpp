#include "platform/emoji_fonts.hpp"

namespace platform {

// Qt's font fallback on Windows does not reach the colour emoji font by itself, so
// labels holding emoji would show empty boxes.
std::vector<std::string> emoji_font_families() {
  return {"Segoe UI Emoji"};
}

}  // namespace platform
