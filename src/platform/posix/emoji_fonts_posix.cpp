#include "platform/emoji_fonts.hpp"

namespace platform {

// fontconfig finds an emoji font for emoji by itself.
std::vector<std::string> emoji_font_families() {
  return {};
}

}  // namespace platform
