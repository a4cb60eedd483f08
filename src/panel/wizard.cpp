// Completing the setup and starting the server. The mode selection and the wizard
// steps themselves are still to come: until then the server-stopped screen stands in.
#include <QMessageBox>
#include <iostream>

#include "panel/app.hpp"
#include "settings/port.hpp"

namespace panel {

void App::show_mode_selection() {
  show_server_stopped_options();
}

void App::complete_wizard_and_start() {
  if (!settings::validate_port_number(port_var.get().toStdString()).first) {
    QMessageBox box(QMessageBox::Warning, "Puerto Inválido",
                    QString("El puerto debe estar entre %1 y %2.\nSe ha restablecido a %3.")
                        .arg(settings::MIN_PORT)
                        .arg(settings::MAX_PORT)
                        .arg(settings::DEFAULT_PORT),
                    QMessageBox::Ok, this);
    box.setObjectName("invalid_port_box");
    box.exec();
    port_var.set(QString::number(settings::DEFAULT_PORT));
  }
  config["wizard_completed"] = true;
  try {
    save_config();
  } catch (const std::exception& error) {
    report_save_failure(error);
    return;
  }
  stop_server_process();
  start_server_process();
  // A start that failed was already reported; showing the server as online would be false.
  if (server_running()) {
    show_server_active();
  } else {
    show_server_stopped_options();
  }
}

}  // namespace panel
