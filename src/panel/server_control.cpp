// Starting and stopping the web file server, a child process of this same program.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <iostream>

#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/os_errors.hpp"
#include "panel/own_server.hpp"
#include "platform/child_tie.hpp"
#include "settings/port.hpp"
#include "settings/server_record.hpp"
#include "settings/settings_view.hpp"

namespace panel {
namespace {

constexpr int LAUNCH_TIMEOUT_MS = 5000;
constexpr qsizetype OUTPUT_TAIL_BYTES = 4096;
constexpr qsizetype REASON_LINES = 3;
// What the server prints once it listens: news of its start, never the reason it ended.
constexpr const char* LISTENING_LINE = "Servidor escuchando en";

// The last few lines the child printed after its start-up line: its own words for why
// it stopped.
QStringList last_lines(const QByteArray& output) {
  QStringList lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
  for (auto& line : lines) line = line.trimmed();
  lines.removeAll(QString());
  lines.removeIf([](const QString& line) { return line.startsWith(LISTENING_LINE); });
  if (lines.size() > REASON_LINES) lines = lines.mid(lines.size() - REASON_LINES);
  return lines;
}

// Each line with a Spanish sentence first where the system's words are its own.
QString explained(QStringList lines) {
  for (auto& line : lines) line = explain_os_error(line);
  return lines.join('\n');
}

// Whether another program listens on the port on all addresses, as the server would.
bool port_taken(int port) {
  QTcpServer probe;
  if (probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) return false;
  return probe.serverError() == QAbstractSocket::AddressInUseError;
}

QString how_it_ended(const QProcess& child) {
  if (child.exitStatus() == QProcess::CrashExit) return "El proceso del servidor se interrumpió.";
  return QString("El proceso del servidor terminó con el código %1.").arg(child.exitCode());
}

}  // namespace

int App::settings_port() const {
  const auto port = settings::port_from_document(config_);
  return port ? static_cast<int>(*port) : settings::DEFAULT_PORT;
}

void App::start_server_process() {
  if (server_running() || is_closing_) return;
  if (!settings::validate_port_number(port_var_.get().toStdString()).first) port_var_.set("8080");
  try {
    save_config();  // the child reads what was just written
  } catch (const std::exception& error) {
    report_save_failure(error);
    return;
  }

  auto* child = new QProcess(this);
  child->setProgram(options_.server_executable);
  child->setArguments({"--run-server"});
  child->setWorkingDirectory(QFileInfo(options_.server_executable).absolutePath());
  child->setProcessChannelMode(QProcess::MergedChannels);
  // The child ends with us: it watches this process and the standard input we hold.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(settings::PANEL_PID_VARIABLE,
                     QString::number(QCoreApplication::applicationPid()));
  child->setProcessEnvironment(environment);
  server_output_.clear();
  connect(child, &QProcess::readyReadStandardOutput, this, &App::on_server_output);
  child->start();
  if (!child->waitForStarted(LAUNCH_TIMEOUT_MS)) {
    std::cout << "Error iniciando servidor: " << child->errorString().toStdString() << std::endl;
    const QString reason =
        child->error() == QProcess::FailedToStart
            ? "No se encuentra el programa o no se puede ejecutar:\n" + options_.server_executable
            : explain_os_error(child->errorString());
    child->disconnect(this);
    delete child;
    report_server_failure("No se pudo iniciar el servidor.", reason);
    return;
  }
  if (!platform::tie_child_to_this_process(child->processId())) {
    std::cout << "Aviso: el servidor no queda ligado a este panel" << std::endl;
  }
  connect(child, &QProcess::finished, this, &App::on_server_exited);
  server_process_ = child;
  server_started_.start();
  if (child->state() == QProcess::NotRunning) {
    on_server_exited();  // it already ended while we waited for its start
    return;
  }

  try {
    const bool public_ip = settings::SettingsView(config_).public_ip_enabled();
    // The router's answer comes later: the card says "Comprobando..." until then.
    if (public_ip) {
      setup_upnp(settings_port());
    } else {
      upnp_active_ = false;
    }
  } catch (const std::exception& error) {
    std::cout << "Error iniciando servidor: " << error.what() << std::endl;
  }
  show_state_icon(ICON_RUNNING);
}

void App::stop_server_process() {
  if (!server_running()) return;
  remove_upnp(settings_port());
  QProcess* child = server_process_;
  server_process_ = nullptr;
  // Our own stop is no surprise: no report when the child then ends.
  child->disconnect(this);
  last_stop_ = stop_child(*child);
  if (last_stop_ == ChildStop::still_running) {
    // Deleting it would wait 30 s more for the same end; the system reaps it with us.
    child->setParent(nullptr);
    std::cout << "Error deteniendo servidor: el proceso " << child->processId() << " no termina"
              << std::endl;
  } else {
    delete child;
  }
  show_state_icon(ICON_STOPPED);
  emit server_stopped();
}

void App::stop_server_and_show_options() {
  stop_server_process();
  show_server_stopped_options();
}

void App::show_state_icon(const char* file_name) {
  current_icon_ = file_name;
  set_window_icon(file_name);
  // A hidden window shows its state only in the tray, so the tray follows it too.
  if (tray_icon_ && tray_icon_->running()) {
    tray_icon_->icon().setIcon(desktop::tray_image(get_resource_path(file_name)));
  }
}

void App::on_server_output() {
  if (server_process_ == nullptr) return;
  const QByteArray data = server_process_->readAllStandardOutput();
  // Passed on, so the server's diagnostics still reach the console.
  std::cout.write(data.constData(), data.size());
  std::cout.flush();
  server_output_.append(data);
  if (server_output_.size() > OUTPUT_TAIL_BYTES) {
    server_output_ = server_output_.right(OUTPUT_TAIL_BYTES);
  }
}

void App::on_server_exited() {
  if (server_process_ == nullptr) return;
  on_server_output();  // whatever it printed last
  const bool at_start = server_started_.elapsed() < SERVER_START_GRACE_MS;
  const QStringList lines = last_lines(server_output_);
  const QString ending = how_it_ended(*server_process_);
  // Ended by itself: the server is stopped, whatever the screens were showing.
  remove_upnp(settings_port());
  server_process_->disconnect(this);
  server_process_->deleteLater();
  server_process_ = nullptr;
  show_state_icon(ICON_STOPPED);
  emit server_stopped();
  if (active_screen_shown()) show_server_stopped_options();
  if (is_closing_) return;
  const int port = settings_port();
  if (at_start && port_taken(port)) {
    handle_taken_port(port, lines.join('\n'));
    return;
  }
  report_server_failure(at_start ? "El servidor no pudo iniciarse y se ha cerrado."
                                 : "El servidor se ha detenido inesperadamente.",
                        lines.isEmpty() ? ending : explained(lines));
}

void App::handle_taken_port(int port, const QString& child_lines) {
  auto own = find_own_server(options_.config_dir, options_.server_executable);
  if (!own || own->port != port) {
    report_server_failure(
        "El servidor no pudo iniciarse y se ha cerrado.",
        QString("El puerto %1 ya lo está usando otro programa. Cierra ese programa, o elige "
                "otro puerto en el Modo Avanzado, y vuelve a iniciar el servidor.")
                .arg(port) +
            "\n\n" + child_lines);
    return;
  }
  const bool stop_it = dialogs::ask_yes_no(
      this, "Puerto Ocupado",
      QString("El puerto %1 lo está usando otro servidor de Celvara con estos mismos "
              "ajustes, que sigue en marcha sin este panel (proceso %2).\n\n"
              "¿Quieres detenerlo e iniciar el servidor desde aquí?")
          .arg(port)
          .arg(own->process->pid()),
      {.object_name = "own_server_box", .plain_text = true});
  if (!stop_it || is_closing_) return;
  if (!stop_own_server(*own)) {
    report_server_failure("No se pudo detener el otro servidor de Celvara.",
                          QString("Proceso %1.").arg(own->process->pid()));
    return;
  }
  const bool stopped_screen =
      main_container_ != nullptr &&
      main_container_->findChild<QWidget*>("server_stopped_screen", Qt::FindDirectChildrenOnly);
  start_server_process();
  if (server_running() && stopped_screen) show_server_active();
}

void App::report_server_failure(const QString& headline, const QString& detail) {
  QString text = headline;
  if (!detail.isEmpty()) text += "\n\n" + detail;
  std::cout << "Error del Servidor: " << headline.toStdString() << std::endl;
  // The child's own words, never markup.
  dialogs::show_error(this, "Error del Servidor", text,
                      {.object_name = "server_failure_box", .plain_text = true});
}

}  // namespace panel
