// Keeping the start-with-the-OS entry in line with the setting, at every save.
#include <QCoreApplication>
#include <QDir>
#include <iostream>

#include "panel/app.hpp"
#include "platform/paths.hpp"
#include "platform/start_with_os.hpp"

namespace panel {

void App::manage_windows_startup(bool start_windows) {
  try {
    // This program, wherever it is now: a moved panel is found again at the next save.
    const auto executable = platform::path_from_utf8(
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString());
    platform::set_start_with_os(start_windows, {executable, executable.parent_path()},
                                options_.config_home);
  } catch (const std::exception& error) {
    // Never stops the save that called it.
    std::cout << "Error al configurar inicio de Windows: " << error.what() << std::endl;
  }
}

}  // namespace panel
