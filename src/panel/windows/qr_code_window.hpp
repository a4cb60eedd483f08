#pragma once
// The QR code window: one address to scan with a phone.
#include <QDialog>
#include <QImage>
#include <QString>

namespace panel {

inline constexpr int QR_WINDOW_WIDTH = 320;
inline constexpr int QR_WINDOW_HEIGHT = 380;

class QrCodeWindow : public QDialog {
  Q_OBJECT

 public:
  // image: the code of url, at any size; it is shown at 250 x 250.
  QrCodeWindow(const QString& url, const QImage& image, QWidget* parent = nullptr);
};

}  // namespace panel
