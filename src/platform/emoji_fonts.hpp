#pragma once
// Font families to fall back on for emoji, which the panel's texts carry.
#include <string>
#include <vector>

namespace platform {

// Empty where the system's font configuration already falls back to a colour emoji font.
std::vector<std::string> emoji_font_families();

}  // namespace platform
