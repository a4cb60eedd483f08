#pragma once
// QR codes of the connection addresses.
#include <cstdint>
#include <string_view>
#include <vector>

namespace net {

inline constexpr int QR_MODULE_PIXELS = 10;
inline constexpr int QR_QUIET_MODULES = 4;

// A square RGB image, three bytes per pixel, rows top to bottom.
struct RgbImage {
  int size = 0;
  std::vector<std::uint8_t> pixels;
};

// The text as a QR code of the smallest version that holds it, black modules of
// 10 x 10 pixels on white with a quiet zone of 4 modules. Throws
// std::length_error when the text does not fit in any version.
RgbImage render_qr(std::string_view text);

}  // namespace net
