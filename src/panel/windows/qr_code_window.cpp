/*
 * Builds a fixed-size modal dialog with a heading and the given code image scaled to a square,
 * holding the address only as a property of the picture.
 */
#include "panel/windows/qr_code_window.hpp"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

constexpr int QR_SHOWN_PIXELS = 250;

}  // namespace

QrCodeWindow::QrCodeWindow(const QString& url, const QImage& image, QWidget* parent)
    : QDialog(parent) {
  setObjectName("qr_window");
  // Closing destroys the window, so it must be created with new and its pointer not used
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Código QR de Conexión");
  setFixedSize(QR_WINDOW_WIDTH, QR_WINDOW_HEIGHT);
  setWindowModality(Qt::ApplicationModal);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 15, 0, 0);
  layout->setSpacing(0);
  QLabel* heading = style::label("Escanea con tu teléfono", 16, true, style::HEADING, "qr_heading");
  layout->addWidget(heading, 0, Qt::AlignHCenter);
  layout->addSpacing(5 + 10);
  auto* picture = new QLabel;
  picture->setObjectName("qr_image");
  picture->setFixedSize(QR_SHOWN_PIXELS, QR_SHOWN_PIXELS);
  // The aspect ratio is ignored, so an image that is not square comes out stretched.
  picture->setPixmap(QPixmap::fromImage(image.scaled(
      QR_SHOWN_PIXELS, QR_SHOWN_PIXELS, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  // The address is not shown as text; it can be read back from the label through this property.
  picture->setProperty("url", url);
  layout->addWidget(picture, 0, Qt::AlignHCenter);
  layout->addSpacing(10);
  // The stretch takes the leftover height and keeps the content at the top.
  layout->addStretch(1);
}

}  // namespace panel
