// The main window: start-up sequence, settings, footer and the screen container.
#include "panel/app.hpp"

#include <QCoreApplication>
#include <QIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>
#include <system_error>

#include "panel/dialogs.hpp"
#include "panel/os_errors.hpp"
#include "panel/screens/advanced_screen.hpp"
#include "panel/screens/footer_bar.hpp"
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
  current_icon_ = ICON_STOPPED;
  set_window_icon(ICON_STOPPED);

  config_ = settings::default_settings(home_shared_folder());
  load_config();
  port_var_.set(port_text(config_));
  autostart_var_.set(flag(config_, "autostart"));
  start_windows_var_.set(flag(config_, "start_windows"));

  setup_user_folder();
  cleanup_temp_installers();

  auto* root = new QWidget;
  root->setObjectName("root");
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  main_container_ = new QFrame;
  main_container_->setObjectName("main_container");
  main_container_->setStyleSheet(
      "QFrame#main_container { background: transparent; border: none; }");
  auto* container_layout = new QVBoxLayout(main_container_);
  container_layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(main_container_, 1);
  footer_ = new FooterBar(CURRENT_VERSION);
  layout->addWidget(footer_);
  setCentralWidget(root);

  QTimer::singleShot(UPDATE_POLL_MS, this, &App::poll_update_queue);
  check_for_updates_async();

  if (flag(config_, "autostart")) start_server_process();

  if (!flag(config_, "wizard_completed")) {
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
  if (tray_icon_) tray_icon_->stop();
}

std::filesystem::path App::config_file() const {
  return options_.config_dir / settings::CONFIG_FILE_NAME;
}

std::string App::home_shared_folder() const {
  return platform::path_to_utf8((options_.home_dir / "Celvara").make_preferred());
}

void App::load_config() {
  settings::load_panel_config(config_, config_file());
}

void App::save_config() {
  const settings::EditValues values{port_var_.get().toStdString(), autostart_var_.get(),
                                    start_windows_var_.get()};
  settings::apply_edit_values(config_, values);
  // The start-up entry follows the setting even when the write below fails.
  manage_windows_startup(values.start_windows);
  settings::write_panel_config(config_, config_file());
  // A failed write has thrown by now: the rest of the panel goes on as the file says.
  update_firewall_ui();
  emit settings_saved();
}

void App::report_save_failure(const std::exception& error) {
  std::cout << "Error guardando configuración: " << error.what() << std::endl;
  const QString os_text = QString::fromStdString(error.what());
  const auto* system_error = dynamic_cast<const std::system_error*>(&error);
  dialogs::show_warning(
      this, "Error al Guardar",
      "No se pudieron guardar los ajustes, así que el servidor no se ha iniciado.\n\n" +
          (system_error != nullptr ? explain_os_error(system_error->code(), os_text)
                                   : explain_os_error(os_text)),
      {.plain_text = true});
}

QString App::get_resource_path(const QString& file_name) const {
  return options_.resource_dir + "/" + file_name;
}

void App::set_window_icon(const char* file_name) {
  const QIcon icon(get_resource_path(file_name));
  // A missing or unreadable icon leaves the one in use.
  if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
}

void App::clear_container() {
  style::discard_children(main_container_);
  // Gone from the window now, so late refreshes find nothing to draw into.
  advanced_screen_ = nullptr;
}

void App::place_screen(QWidget* screen) {
  main_container_->layout()->addWidget(screen);
}

void App::poll_update_queue() {
  try {
    while (auto message = update_queue_.take()) {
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
