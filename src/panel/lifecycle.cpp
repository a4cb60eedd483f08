// Minimising to the tray, coming back from it, and the orderly close.
#include <QApplication>
#include <QDialog>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <iostream>

#include "panel/app.hpp"
#include "settings/panel_settings.hpp"

namespace panel {

void App::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  on_unmap(event);
}

void App::on_unmap(QEvent* event) {
  // Only the window's own minimising counts; screens replacing each other never do.
  if (event->type() != QEvent::WindowStateChange || is_closing_) return;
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
  const QString icon = current_icon_.isEmpty() ? QString(ICON_STOPPED) : current_icon_;
  // The image is the one of this moment: green while the server runs.
  tray_icon_ = std::make_unique<desktop::Tray>(
      desktop::tray_image(get_resource_path(icon)), [this] { restore_from_tray(); },
      [this] { quit_from_tray(); });
}

void App::restore_from_tray() {
  if (tray_icon_) tray_icon_->stop();
  // Same screen as before: nothing is redrawn.
  showNormal();
  raise();
  activateWindow();
}

void App::quit_from_tray() {
  if (tray_icon_) tray_icon_->stop();
  QTimer::singleShot(0, this, &App::on_closing);
}

void App::on_closing() {
  if (is_closing_) return;
  is_closing_ = true;
  if (tray_icon_) tray_icon_->stop();
  stop_server_process();
  try {
    save_config();
  } catch (const std::exception& error) {
    // The close goes on: the guard above refuses every later close request.
    std::cout << "Error guardando configuración: " << error.what() << std::endl;
  }
  hide();
  // A close that came while a box waits for an answer (a signal, the tray) must not pull
  // the window from under that box: it is dismissed, and the window goes once it returned.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
      dialog->reject();
    }
  }
  finish_close();
}

void App::finish_close() {
  // A deferred delete runs in the loop it was asked in, a box's own loop included.
  if (QThread::currentThread()->loopLevel() > 1) {
    QTimer::singleShot(0, this, &App::finish_close);
    return;
  }
  deleteLater();
}

void App::close_without_display() {
  if (is_closing_) return;
  is_closing_ = true;
  if (server_process_ != nullptr) {
    remove_upnp(settings_port());
    server_process_->disconnect(this);
    last_stop_ = stop_child(*server_process_);
  }
  try {
    // The file alone: the other steps of save_config refresh widgets, and there is no
    // display for them.
    settings::save_panel_config(
        config_, {port_var_.get().toStdString(), autostart_var_.get(), start_windows_var_.get()},
        config_file());
  } catch (const std::exception& error) {
    std::cout << "Error guardando configuración: " << error.what() << std::endl;
  }
}

void App::closeEvent(QCloseEvent* event) {
  // on_closing hides and destroys the window itself, once.
  event->ignore();
  on_closing();
}

}  // namespace panel
