/*
 * Shows a tray icon whose menu and clicks lead to two callbacks, open and quit. The constructor
 * wires everything and shows the icon last; stop() hides it, and the destructor calls stop() too.
 * The callbacks run from the event loop, not inside the menu's or icon's own signal.
 */
#include "desktop/tray.hpp"

#include <QAction>
#include <QColor>
#include <QImage>
#include <QPixmap>

namespace desktop {

QIcon tray_image(const QString& icon_file) {
  QIcon icon(icon_file);
  // An icon made from a missing or unreadable file need not be null, so its sizes are checked as
  // well.
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
  QImage fallback(64, 64, QImage::Format_RGB888);
  fallback.fill(QColor(73, 109, 137));
  return QIcon(QPixmap::fromImage(fallback));
}

Tray::Tray(const QIcon& image, std::function<void()> on_open, std::function<void()> on_quit,
           QObject* parent)
    : QObject(parent) {
  setObjectName(TRAY_ID);
  icon_.setObjectName(TRAY_ID);
  QAction* open = menu_.addAction(TRAY_OPEN);
  open->setObjectName("tray_open");
  menu_.setDefaultAction(open);
  QAction* quit = menu_.addAction(TRAY_QUIT);
  quit->setObjectName("tray_quit");
  // Queued, so the action runs after the menu has finished with its own event.
  connect(
      open, &QAction::triggered, this, [on_open] { on_open(); }, Qt::QueuedConnection);
  connect(
      quit, &QAction::triggered, this, [on_quit] { on_quit(); }, Qt::QueuedConnection);
  connect(
      &icon_, &QSystemTrayIcon::activated, this,
      [on_open](QSystemTrayIcon::ActivationReason reason) {
        // A double click may report Trigger first, so on_open has to bear being called twice in a
        // row.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          on_open();
        }
      },
      Qt::QueuedConnection);
  icon_.setIcon(image);
  icon_.setToolTip(TRAY_TITLE);
  // The icon does not own the menu. menu_ is declared before icon_, so it is destroyed after it.
  icon_.setContextMenu(&menu_);
  icon_.show();
}

Tray::~Tray() {
  stop();
}

void Tray::stop() {
  running_ = false;
  icon_.hide();
}

}  // namespace desktop
