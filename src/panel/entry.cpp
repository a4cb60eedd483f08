#include "panel/entry.hpp"

#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "desktop/single_instance.hpp"
#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/style.hpp"
#include "platform/close_requests.hpp"
#include "settings/config_dir.hpp"

namespace panel {
namespace {

constexpr int MINIMIZED_START_DELAY_MS = 100;

// The window of the panel running now, for the exit handler.
QPointer<App> running_window;

// Qt ends the process with exit() when the X connection breaks (the X server died,
// the session ended without telling us): the last chance to stop the child and save.
void on_exit() {
  if (running_window) running_window->close_without_display();
}

}  // namespace

int panel_main(QApplication& application, const QStringList& arguments,
               PanelEnvironment environment) {
  style::apply_dark_appearance(application);
  AppOptions& options = environment.app;
  if (options.config_dir.empty()) {
    try {
      options.config_dir = settings::get_config_dir();
    } catch (const std::exception& error) {
      std::cout << "Error preparando la carpeta de datos: " << error.what() << std::endl;
      dialogs::show_error(nullptr, "Celvara",
                          "No se pudo crear la carpeta de datos de Celvara.\n\n" +
                              QString::fromStdString(error.what()));
      return 1;
    }
  }

  desktop::SingleInstance instance(environment.instance_name.isEmpty()
                                       ? QString(desktop::INSTANCE_NAME)
                                       : environment.instance_name,
                                   options.config_dir);
  if (instance.is_already_running()) {
    instance.focus_existing_instance(WINDOW_TITLE);
    return 0;
  }

  // Destroyed by its own on_closing; the event loop ends with it, tray or no tray.
  application.setQuitOnLastWindowClosed(false);
  QPointer<App> window = new App(std::move(options));
  QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
  instance.listen([window] {
    if (window) window->restore_from_tray();
  });
  // Signals, logoff and shutdown close the panel as its close button does: child
  // stopped, settings saved, exit status 0.
  const auto close_window = [window] {
    if (window) window->on_closing();
  };
  platform::CloseRequests close_requests([&application, close_window] {
    QMetaObject::invokeMethod(&application, close_window, Qt::QueuedConnection);
  });
  QObject::connect(&application, &QGuiApplication::commitDataRequest, window,
                   [close_window](QSessionManager&) { close_window(); });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, window, close_window);
  running_window = window;
  static const bool exit_handler = std::atexit(on_exit) == 0;
  (void)exit_handler;
  window->show();
  if (arguments.contains("--minimized")) {
    QTimer::singleShot(MINIMIZED_START_DELAY_MS, window, &App::minimize_to_tray);
  }
  const int status = application.exec();
  running_window = nullptr;
  delete window.data();  // when the loop ended some other way
  return status;
}

int run_panel(int argc, char** argv) {
  QApplication application(argc, argv);
  return panel_main(application, application.arguments());
}

}  // namespace panel
