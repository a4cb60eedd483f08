// The footer's update offer and what its button does: the checks, downloads and the
// signature check run on workers (desktop/update_*), which report through the queue.
#include <stdexcept>

#include "desktop/update_check.hpp"
#include "desktop/update_download.hpp"
#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/screens/footer_bar.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"

namespace panel {
namespace {

QString qt(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

void App::check_for_updates_async() {
  // The closure holds its own copies of the address, options and poster and does not capture this,
  // so the worker's code reads no App member from its thread. The cancel flag comes from
  // update_workers_.
  update_workers_.start([base_url = options_.endpoints.update_base_url, options = options_.updates,
                         poster = update_queue_.poster()](const std::atomic<bool>& cancel) {
    desktop::check_update_worker(base_url, options, CURRENT_VERSION, poster, cancel);
  });
}

// Finds the folder from the same options_.updates that the download worker is given.
void App::cleanup_temp_installers() {
  desktop::cleanup_temp_installers(desktop::installer_dir(options_.updates));
}

// Without a footer, or when the footer returns no button, the offer is dropped and nothing is
// connected.
void App::show_update_available(const std::string& remote_version, const std::string& remote_url) {
  QPushButton* button = footer_ != nullptr ? footer_->show_offer(qt(remote_version)) : nullptr;
  if (button == nullptr) return;
  // Version and address are captured by value, because the references passed in may be gone by the
  // time of the click.
  connect(button, &QPushButton::clicked, this, [this, remote_version, remote_url] {
    download_and_install_update(remote_version, remote_url);
  });
}

// Turns the footer to its downloading state before the worker starts. Like the check, the worker
// gets copies of everything it needs, here with the version and address of the offer as well.
void App::download_and_install_update(const std::string& remote_version,
                                      const std::string& custom_url) {
  if (footer_) footer_->show_downloading(qt(remote_version));
  update_workers_.start([base_url = options_.endpoints.update_base_url, options = options_.updates,
                         remote_version, custom_url,
                         poster = update_queue_.poster()](const std::atomic<bool>& cancel) {
    desktop::download_worker(base_url, options, remote_version, custom_url, poster, cancel);
  });
}

// The footer is changed before the dialog is asked for, and the dialog appears even when there is
// no footer.
void App::on_update_download_failed() {
  if (footer_) footer_->show_download_failed();  // pressed again, it tries every address again
  dialogs::show_error(this, "Error de Descarga",
                      "No se pudo descargar el instalador de actualización.\n"
                      "Comprueba tu conexión a Internet o inténtalo más tarde.",
                      {.object_name = "update_download_failed_box", .plain_text = true});
}

// Offers the install twice: at once in the dialog, and later through the footer button. The button
// is wired before the question is put, so answering no leaves a working way to install.
void App::on_update_downloaded(const std::string& target_file, const std::string& remote_version) {
  const QString version = qt(remote_version);
  if (QPushButton* button = footer_ != nullptr ? footer_->show_install_ready(version) : nullptr) {
    // Drops the handlers this button already has on App, such as the download one from
    // show_update_available; otherwise one click would start a download as well as the install.
    button->disconnect(this);
    connect(button, &QPushButton::clicked, this,
            [this, target_file] { execute_installer_and_exit(target_file); });
  }
  if (dialogs::ask_yes_no(this, "Actualización Descargada",
                          "La versión v" + version +
                              " se ha descargado correctamente en tu carpeta Temp.\n\n"
                              "¿Deseas cerrar el servidor e iniciar la instalación ahora?",
                          {.object_name = "update_downloaded_box", .plain_text = true})) {
    execute_installer_and_exit(target_file);
  }
}

// The server is stopped first, then the installer started, and only when that succeeds does the
// panel close. On failure the panel stays open, with the server stopped if that step was reached.
void App::execute_installer_and_exit(const std::string& target_file) {
  try {
    stop_server_process();  // the router mapping goes with it
    // A false result is turned into an exception, so it ends in the same dialog as anything thrown
    // while stopping the server or converting the path.
    if (!platform::start_installer(platform::path_from_utf8(target_file))) {
      throw std::runtime_error(std::string("no se pudo iniciar ") +
                               platform::installer_kind().launcher);
    }
  } catch (const std::exception& error) {
    dialogs::show_error(this, "Error de Instalación",
                        "No se pudo ejecutar el instalador: " + qt(error.what()),
                        {.object_name = "update_install_failed_box", .plain_text = true});
    // Leaves before is_closing_ is set, so the panel carries on as an open window.
    return;
  }
  // Every edit was saved when it was made, so the window simply goes, and the process
  // with it (entry.cpp ends the loop when the window is destroyed).
  is_closing_ = true;
  if (tray_icon_) tray_icon_->stop();
  // Takes the window out of view before finish_close does the rest.
  hide();
  finish_close();
}

}  // namespace panel
