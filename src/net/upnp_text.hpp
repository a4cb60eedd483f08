#pragma once
// Text from a device on its way to the console: whatever the device sent, one line of
// readable characters of bounded length.
#include <cstddef>
#include <string>
#include <string_view>

namespace net::upnp {

inline constexpr std::size_t MAX_LINE_PART_BYTES = 200;

// Control characters and broken UTF-8 become "?"; cut after max_bytes, never inside a
// character.
std::string printable(std::string_view text, std::size_t max_bytes = MAX_LINE_PART_BYTES);

}  // namespace net::upnp
