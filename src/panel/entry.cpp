#include "panel/entry.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <iostream>

#include "desktop/single_instance.hpp"
#include "panel/app.hpp"
#include "panel/style.hpp"
#include "settings/config_dir.hpp"

namespace panel {
namespace {

constexpr int MINIMIZED_START_DELAY_MS = 100;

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
      QMessageBox::critical(nullptr, "Celvara",
                            "No se pudo crear la carpeta de datos de Celvara.\n\n" +
                                QString::fromStdString(error.what()));
      return 1;
    }
  }

  desktop::SingleInstance instance(environment.instance_name.isEmpty()
                                       ? QString(desktop::INSTANCE_NAME)
                                       : environment.instance_name);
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
  window->show();
  if (arguments.contains("--minimized")) {
    QTimer::singleShot(MINIMIZED_START_DELAY_MS, window, &App::minimize_to_tray);
  }
  const int status = application.exec();
  delete window.data();  // when the loop ended some other way
  return status;
}

int run_panel(int argc, char** argv) {
  QApplication application(argc, argv);
  return panel_main(application, application.arguments());
}

}  // namespace panel
