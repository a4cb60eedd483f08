// The QR code window: one address to scan with a phone.
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <iostream>

#include "net/qr_code.hpp"
#include "panel/app.hpp"
#include "panel/style.hpp"

namespace panel {
namespace {

constexpr int QR_WINDOW_WIDTH = 320;
constexpr int QR_WINDOW_HEIGHT = 380;
constexpr int QR_SHOWN_PIXELS = 250;

}  // namespace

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

  auto* window = new QDialog(this);
  window->setObjectName("qr_window");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Código QR de Conexión");
  window->setFixedSize(QR_WINDOW_WIDTH, QR_WINDOW_HEIGHT);
  // Centred on the panel as it is now.
  window->move(x() + width() / 2 - QR_WINDOW_WIDTH / 2, y() + height() / 2 - QR_WINDOW_HEIGHT / 2);
  window->setWindowModality(Qt::ApplicationModal);

  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 15, 0, 0);
  layout->setSpacing(0);
  QLabel* heading = style::label("Escanea con tu teléfono", 16, true, style::HEADING, "qr_heading");
  layout->addWidget(heading, 0, Qt::AlignHCenter);
  layout->addSpacing(5 + 10);
  auto* picture = new QLabel;
  picture->setObjectName("qr_image");
  picture->setFixedSize(QR_SHOWN_PIXELS, QR_SHOWN_PIXELS);
  picture->setPixmap(QPixmap::fromImage(image.scaled(
      QR_SHOWN_PIXELS, QR_SHOWN_PIXELS, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  picture->setProperty("url", url);
  layout->addWidget(picture, 0, Qt::AlignHCenter);
  layout->addSpacing(10);
  layout->addStretch(1);
  window->show();
}

}  // namespace panel
