// The footer's update offer and what its button does: the checks, downloads and the
// signature check run on workers (desktop/update_*), which report through the queue.
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMessageBox>
#include <stdexcept>

#include "desktop/update_check.hpp"
#include "desktop/update_download.hpp"
#include "panel/app.hpp"
#include "panel/style.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"

namespace panel {
namespace {

constexpr const char* OFFER_COLOUR = "#38bdf8";
constexpr const char* UPDATE_FILL = "#0284c7";
constexpr const char* UPDATE_HOVER = "#0369a1";
constexpr int UPDATE_HEIGHT = 20;

// The footer strip is 28 high: the button keeps small corners and padding to fit it.
void colour_update_button(QPushButton* button, const char* fill, const char* hover) {
  button->setStyleSheet(QString("QPushButton { background-color: %1; color: %3; border: none;"
                                " border-radius: 4px; padding: 0 10px; }"
                                "QPushButton:hover { background-color: %2; }"
                                "QPushButton:disabled { background-color: %4; color: %5; }")
                            .arg(fill, hover, style::ON_COLOUR, style::BORDER, style::MUTED));
}

void empty_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
}

QString qt(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

void App::check_for_updates_async() {
  update_workers_.start([base_url = options_.endpoints.update_base_url, options = options_.updates,
                         poster = update_queue.poster()](const std::atomic<bool>& cancel) {
    desktop::check_update_worker(base_url, options, CURRENT_VERSION, poster, cancel);
  });
}

void App::cleanup_temp_installers() {
  desktop::cleanup_temp_installers(desktop::installer_dir(options_.updates));
}

void App::show_update_available(const std::string& remote_version, const std::string& remote_url) {
  if (!update_frame) return;
  empty_layout(update_frame->layout());
  const QString version = qt(remote_version);
  auto* offer = style::label("🔔 ¡Nueva versión disponible (v" + version + ")!", 11, true,
                             OFFER_COLOUR, "lbl_update_offer");
  offer->setFixedHeight(UPDATE_HEIGHT);
  update_frame->layout()->addWidget(offer);
  static_cast<QHBoxLayout*>(update_frame->layout())->addSpacing(8);
  btn_update = style::button("Descargar e Instalar v" + version, UPDATE_FILL, UPDATE_HOVER, 11,
                             true, UPDATE_HEIGHT, "btn_update");
  colour_update_button(btn_update, UPDATE_FILL, UPDATE_HOVER);
  connect(btn_update, &QPushButton::clicked, this, [this, remote_version, remote_url] {
    download_and_install_update(remote_version, remote_url);
  });
  update_frame->layout()->addWidget(btn_update);
}

void App::download_and_install_update(const std::string& remote_version,
                                      const std::string& custom_url) {
  if (btn_update) {
    btn_update->setText("⏳ Descargando v" + qt(remote_version) + "...");
    btn_update->setEnabled(false);
  }
  update_workers_.start([base_url = options_.endpoints.update_base_url, options = options_.updates,
                         remote_version, custom_url,
                         poster = update_queue.poster()](const std::atomic<bool>& cancel) {
    desktop::download_worker(base_url, options, remote_version, custom_url, poster, cancel);
  });
}

void App::on_update_download_failed() {
  if (btn_update) {
    // Same action and colours: pressing it tries every address again.
    btn_update->setText("⚠️ Error al descargar. Reintentar");
    btn_update->setEnabled(true);
  }
  QMessageBox box(QMessageBox::Critical, "Error de Descarga",
                  "No se pudo descargar el instalador de actualización.\n"
                  "Comprueba tu conexión a Internet o inténtalo más tarde.",
                  QMessageBox::Ok, this);
  box.setObjectName("update_download_failed_box");
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void App::on_update_downloaded(const std::string& target_file, const std::string& remote_version) {
  const QString version = qt(remote_version);
  if (btn_update) {
    btn_update->setText("🚀 Instalar v" + version);
    colour_update_button(btn_update, style::SUCCESS, style::SUCCESS_HOVER);
    btn_update->setEnabled(true);
    btn_update->disconnect(this);
    connect(btn_update, &QPushButton::clicked, this,
            [this, target_file] { execute_installer_and_exit(target_file); });
  }
  QMessageBox box(QMessageBox::Question, "Actualización Descargada",
                  "La versión v" + version +
                      " se ha descargado correctamente en tu carpeta Temp.\n\n"
                      "¿Deseas cerrar el servidor e iniciar la instalación ahora?",
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("update_downloaded_box");
  box.setTextFormat(Qt::PlainText);
  if (box.exec() == QMessageBox::Yes) execute_installer_and_exit(target_file);
}

void App::execute_installer_and_exit(const std::string& target_file) {
  try {
    stop_server_process();  // the router mapping goes with it
    if (!platform::start_installer(platform::path_from_utf8(target_file))) {
      throw std::runtime_error(std::string("no se pudo iniciar ") +
                               platform::installer_kind().launcher);
    }
  } catch (const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, "Error de Instalación",
                    "No se pudo ejecutar el instalador: " + qt(error.what()), QMessageBox::Ok,
                    this);
    box.setObjectName("update_install_failed_box");
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return;
  }
  // Every edit was saved when it was made, so the window simply goes, and the process
  // with it (entry.cpp ends the loop when the window is destroyed).
  is_closing = true;
  if (tray_icon) tray_icon->stop();
  hide();
  finish_close();
}

}  // namespace panel
