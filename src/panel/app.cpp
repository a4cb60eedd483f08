// The main window: start-up sequence, settings, footer and the screen container.
#include "panel/app.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>
#include <system_error>

#include "panel/os_errors.hpp"
#include "panel/style.hpp"
#include "platform/config_home.hpp"
#include "platform/paths.hpp"
#include "settings/config_dir.hpp"
#include "settings/panel_settings.hpp"
#include "settings/port.hpp"

// Resources of a static library must be registered by hand, from the global namespace.
static void init_panel_resources() {
  Q_INIT_RESOURCE(celvara);
}

namespace panel {

using Json = nlohmann::ordered_json;

namespace {

// The stored port as the text of the port fields; "8080" when it is no whole number.
QString port_text(const Json& settings) {
  const auto port = settings::port_from_document(settings);
  return QString::number(port ? *port : settings::DEFAULT_PORT);
}

bool flag(const Json& settings, const char* key) {
  const auto found = settings.find(key);
  return found != settings.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

App::App(AppOptions options, QWidget* parent) : QMainWindow(parent), options_(std::move(options)) {
  init_panel_resources();
  if (options_.server_executable.isEmpty()) {
    options_.server_executable = QCoreApplication::applicationFilePath();
  }
  if (options_.home_dir.empty()) options_.home_dir = platform::home_dir();
  if (options_.config_home.empty()) options_.config_home = platform::user_config_home();

  // The title is how a second start finds this window.
  setWindowTitle(WINDOW_TITLE);
  setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  current_icon = ICON_STOPPED;
  set_window_icon(ICON_STOPPED);

  config = settings::default_settings(home_shared_folder());
  load_config();
  port_var.set(port_text(config));
  autostart_var.set(flag(config, "autostart"));
  start_windows_var.set(flag(config, "start_windows"));

  setup_user_folder();
  cleanup_temp_installers();

  auto* root = new QWidget;
  root->setObjectName("root");
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  main_container = new QFrame;
  main_container->setObjectName("main_container");
  main_container->setStyleSheet("QFrame#main_container { background: transparent; border: none; }");
  auto* container_layout = new QVBoxLayout(main_container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(main_container, 1);
  build_footer(root);
  setCentralWidget(root);

  QTimer::singleShot(UPDATE_POLL_MS, this, &App::poll_update_queue);
  check_for_updates_async();

  if (flag(config, "autostart")) start_server_process();

  if (!flag(config, "wizard_completed")) {
    show_mode_selection();
  } else if (server_running()) {
    show_server_active();
  } else {
    show_server_stopped_options();
  }
}

App::~App() {
  // A window destroyed without on_closing (a test, a crash path) still leaves no server behind.
  stop_server_process();
  if (tray_icon) tray_icon->stop();
}

std::filesystem::path App::config_file() const {
  return options_.config_dir / settings::CONFIG_FILE_NAME;
}

std::string App::home_shared_folder() const {
  return platform::path_to_utf8((options_.home_dir / "Celvara").make_preferred());
}

void App::load_config() {
  settings::load_panel_config(config, config_file());
}

void App::save_config() {
  settings::SaveHooks hooks;
  hooks.manage_windows_startup = [this](bool start_windows) {
    manage_windows_startup(start_windows);
  };
  hooks.update_firewall_ui = [this] { update_firewall_ui(); };
  settings::save_panel_config(
      config, {port_var.get().toStdString(), autostart_var.get(), start_windows_var.get()},
      config_file(), hooks);
  emit settings_saved();
}

void App::report_save_failure(const std::exception& error) {
  std::cout << "Error guardando configuración: " << error.what() << std::endl;
  const QString os_text = QString::fromStdString(error.what());
  const auto* system_error = dynamic_cast<const std::system_error*>(&error);
  QMessageBox box(QMessageBox::Warning, "Error al Guardar",
                  "No se pudieron guardar los ajustes, así que el servidor no se ha iniciado.\n\n" +
                      (system_error != nullptr ? explain_os_error(system_error->code(), os_text)
                                               : explain_os_error(os_text)),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QString App::get_resource_path(const QString& file_name) const {
  return options_.resource_dir + "/" + file_name;
}

void App::set_window_icon(const char* file_name) {
  const QIcon icon(get_resource_path(file_name));
  // A missing or unreadable icon leaves the one in use.
  if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
}

void App::build_footer(QWidget* root) {
  footer_bar = style::box("footer_bar", style::DEEP, nullptr, 0, 0);
  footer_bar->setFixedHeight(28);
  auto* layout = new QHBoxLayout(footer_bar);
  layout->setContentsMargins(15, 0, 15, 0);
  update_frame = new QFrame;
  update_frame->setObjectName("update_frame");
  auto* update_layout = new QHBoxLayout(update_frame);
  update_layout->setContentsMargins(0, 0, 0, 0);
  lbl_status_info =
      style::label("✓ Sistema actualizado", 11, false, style::MUTED, "lbl_status_info");
  update_layout->addWidget(lbl_status_info);
  layout->addWidget(update_frame);
  layout->addStretch(1);
  lbl_version =
      style::label(QString("Versión v") + CURRENT_VERSION, 11, true, style::FAINT, "lbl_version");
  layout->addWidget(lbl_version);
  root->layout()->addWidget(footer_bar);
}

void App::clear_container() {
  style::discard_children(main_container);
  fw_status_label = nullptr;
  fw_btn = nullptr;
  status_label = nullptr;
  start_btn = nullptr;
  log_btn = nullptr;
  users_frame = nullptr;
  adv_ip_container = nullptr;
  pass_entry = nullptr;
  port_entry = nullptr;
}

QWidget* App::begin_screen(const QString& object_name) {
  clear_container();
  auto* screen = new QWidget;
  screen->setObjectName(object_name);
  place_screen(screen);
  return screen;
}

void App::place_screen(QWidget* screen) {
  main_container->layout()->addWidget(screen);
}

void App::poll_update_queue() {
  try {
    while (auto message = update_queue.take()) {
      const auto& fields = message->fields;
      if (message->kind == "FOUND" && fields.size() >= 2) {
        show_update_available(fields[0], fields[1]);
      } else if (message->kind == "DOWNLOADED" && fields.size() >= 2) {
        on_update_downloaded(fields[0], fields[1]);
      } else if (message->kind == "FAILED") {
        on_update_download_failed();
      }  // any other kind is dropped
    }
  } catch (...) {
    // A failing handler ends this pass; what is still queued waits for the next one.
  }
  QTimer::singleShot(UPDATE_POLL_MS, this, &App::poll_update_queue);
}

}  // namespace panel
