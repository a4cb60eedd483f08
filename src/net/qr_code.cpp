#include "net/qr_code.hpp"

#include <algorithm>
#include <qrcodegen.hpp>

namespace net {

RgbImage render_qr(std::string_view text) {
  // Byte mode carries the text exactly (a C string would stop at a NUL from the echo
  // service). Medium correction, raised by the library when the version has room.
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto code = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)},
                                                      qrcodegen::QrCode::Ecc::MEDIUM);
  const int modules = code.getSize() + 2 * QR_QUIET_MODULES;
  RgbImage image;
  image.size = modules * QR_MODULE_PIXELS;
  image.pixels.assign(static_cast<std::size_t>(image.size) * image.size * 3, 0xFF);
  for (int y = 0; y < code.getSize(); ++y) {
    for (int x = 0; x < code.getSize(); ++x) {
      if (!code.getModule(x, y)) continue;
      const int left = (x + QR_QUIET_MODULES) * QR_MODULE_PIXELS;
      const int top = (y + QR_QUIET_MODULES) * QR_MODULE_PIXELS;
      for (int row = top; row < top + QR_MODULE_PIXELS; ++row) {
        auto* start = image.pixels.data() + (static_cast<std::size_t>(row) * image.size + left) * 3;
        std::fill(start, start + QR_MODULE_PIXELS * 3, std::uint8_t{0});
      }
    }
  }
  return image;
}

}  // namespace net
