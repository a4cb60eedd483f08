// The QR code of an address, in a window of its own (windows/qr_code_window.cpp).
#include <QImage>
#include <iostream>

#include "net/qr_code.hpp"
#include "panel/app.hpp"
#include "panel/windows/qr_code_window.hpp"

namespace panel {

void App::show_qr(const QString& url) {
  QImage image;
  try {
    const net::RgbImage qr = net::render_qr(url.toStdString());
    image = QImage(qr.pixels.data(), qr.size, qr.size, qr.size * 3, QImage::Format_RGB888).copy();
  } catch (const std::exception& error) {
    // Only a text longer than any QR version holds; the owner can still copy it.
    std::cout << "Error generando código QR: " << error.what() << std::endl;
    return;
  }
  auto* window = new QrCodeWindow(url, image, this);
  // Centred on the panel as it is now.
  window->move(x() + width() / 2 - QR_WINDOW_WIDTH / 2, y() + height() / 2 - QR_WINDOW_HEIGHT / 2);
  window->show();
}

}  // namespace panel
