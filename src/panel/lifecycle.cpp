// Minimising to the tray, coming back from it, and the orderly close.
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <iostream>

#include "panel/app.hpp"

namespace panel {

void App::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  on_unmap(event);
}

void App::on_unmap(QEvent* event) {
  // Only the window's own minimising counts; screens replacing each other never do.
  if (event->type() != QEvent::WindowStateChange || is_closing) return;
  if (isMinimized()) {
    // After the state change has finished, so hiding does not fight the window manager.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() && isVisible()) minimize_to_tray();
    });
  }
}

void App::minimize_to_tray() {
  const bool tray = options_.tray_available ? options_.tray_available()
                                            : QSystemTrayIcon::isSystemTrayAvailable();
  if (!tray) {
    // Without a tray a hidden window could never be brought back: stay on the taskbar.
    if (!isMinimized()) showMinimized();
    return;
  }
  hide();
  const QString icon = current_icon.isEmpty() ? QString(ICON_STOPPED) : current_icon;
  // The image is the one of this moment: green while the server runs.
  tray_icon = std::make_unique<desktop::Tray>(
      desktop::tray_image(get_resource_path(icon)), [this] { restore_from_tray(); },
      [this] { quit_from_tray(); });
}

void App::restore_from_tray() {
  if (tray_icon) tray_icon->stop();
  // Same screen as before: nothing is redrawn.
  showNormal();
  raise();
  activateWindow();
}

void App::quit_from_tray() {
  if (tray_icon) tray_icon->stop();
  QTimer::singleShot(0, this, &App::on_closing);
}

void App::on_closing() {
  if (is_closing) return;
  is_closing = true;
  if (tray_icon) tray_icon->stop();
  stop_server_process();
  try {
    save_config();
  } catch (const std::exception& error) {
    // The close goes on: the guard above refuses every later close request.
    std::cout << "Error guardando configuración: " << error.what() << std::endl;
  }
  hide();
  deleteLater();
}

void App::closeEvent(QCloseEvent* event) {
  // on_closing hides and destroys the window itself, once.
  event->ignore();
  on_closing();
}

}  // namespace panel
