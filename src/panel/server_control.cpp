// Starting and stopping the web file server, a child process of this same program.
#include <QFileInfo>
#include <QMessageBox>
#include <iostream>

#include "panel/app.hpp"
#include "platform/process.hpp"
#include "settings/port.hpp"

namespace panel {
namespace {

constexpr int LAUNCH_TIMEOUT_MS = 5000;
// The server leaves at once when asked; these only bound a child that hangs.
constexpr int TERMINATE_WAIT_MS = 3000;
constexpr int KILL_WAIT_MS = 3000;
constexpr qsizetype OUTPUT_TAIL_BYTES = 4096;
constexpr qsizetype REASON_LINES = 3;

// The last few lines the child printed: its own words for why it stopped.
QString last_lines(const QByteArray& output) {
  QStringList lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
  for (auto& line : lines) line = line.trimmed();
  lines.removeAll(QString());
  if (lines.size() > REASON_LINES) lines = lines.mid(lines.size() - REASON_LINES);
  return lines.join('\n');
}

}  // namespace

int App::settings_port() const {
  const auto port = settings::port_from_document(config);
  return port ? static_cast<int>(*port) : settings::DEFAULT_PORT;
}

void App::start_server_process() {
  if (server_running()) return;
  if (!settings::validate_port_number(port_var.get().toStdString()).first) port_var.set("8080");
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
  server_output_.clear();
  connect(child, &QProcess::readyReadStandardOutput, this, &App::on_server_output);
  child->start();
  if (!child->waitForStarted(LAUNCH_TIMEOUT_MS)) {
    std::cout << "Error iniciando servidor: " << child->errorString().toStdString() << std::endl;
    const QString reason =
        child->error() == QProcess::FailedToStart
            ? "No se encuentra el programa o no se puede ejecutar:\n" + options_.server_executable
            : child->errorString();
    child->disconnect(this);
    delete child;
    report_server_failure("No se pudo iniciar el servidor.", reason);
    return;
  }
  connect(child, &QProcess::finished, this, &App::on_server_exited);
  server_process = child;
  server_started_.start();
  if (child->state() == QProcess::NotRunning) {
    on_server_exited();  // it already ended while we waited for its start
    return;
  }

  try {
    const bool public_ip = !config.contains("enable_public_ip") ||
                           !config["enable_public_ip"].is_boolean() ||
                           config["enable_public_ip"].get<bool>();
    upnp_active = public_ip ? setup_upnp(settings_port()) : false;
  } catch (const std::exception& error) {
    std::cout << "Error iniciando servidor: " << error.what() << std::endl;
  }
  current_icon = ICON_RUNNING;
  set_window_icon(ICON_RUNNING);
}

void App::stop_server_process() {
  if (!server_running()) return;
  remove_upnp(settings_port());
  QProcess* child = server_process;
  server_process = nullptr;
  // Our own stop is no surprise: no report when the child then ends.
  child->disconnect(this);
  if (child->state() != QProcess::NotRunning) {
    platform::terminate_process(child->processId());
    if (!child->waitForFinished(TERMINATE_WAIT_MS)) {
      child->kill();
      child->waitForFinished(KILL_WAIT_MS);
    }
  }
  delete child;
  current_icon = ICON_STOPPED;
  set_window_icon(ICON_STOPPED);
  emit server_stopped();
}

void App::stop_server_and_show_options() {
  stop_server_process();
  show_server_stopped_options();
}

void App::on_server_output() {
  if (server_process == nullptr) return;
  const QByteArray data = server_process->readAllStandardOutput();
  // Passed on, so the server's diagnostics still reach the console.
  std::cout.write(data.constData(), data.size());
  std::cout.flush();
  server_output_.append(data);
  if (server_output_.size() > OUTPUT_TAIL_BYTES) {
    server_output_ = server_output_.right(OUTPUT_TAIL_BYTES);
  }
}

void App::on_server_exited() {
  if (server_process == nullptr) return;
  on_server_output();  // whatever it printed last
  const bool at_start = server_started_.elapsed() < SERVER_START_GRACE_MS;
  // Ended by itself: the server is stopped, whatever the screens were showing.
  remove_upnp(settings_port());
  server_process->disconnect(this);
  server_process->deleteLater();
  server_process = nullptr;
  current_icon = ICON_STOPPED;
  set_window_icon(ICON_STOPPED);
  emit server_stopped();
  if (active_screen_shown()) show_server_stopped_options();
  report_server_failure(at_start ? "El servidor no pudo iniciarse y se ha cerrado."
                                 : "El servidor se ha detenido inesperadamente.",
                        last_lines(server_output_));
}

void App::report_server_failure(const QString& headline, const QString& detail) {
  QString text = headline;
  if (!detail.isEmpty()) text += "\n\n" + detail;
  QMessageBox box(QMessageBox::Critical, "Error del Servidor", text, QMessageBox::Ok, this);
  box.setObjectName("server_failure_box");
  box.setTextFormat(Qt::PlainText);  // the child's own words, never markup
  box.exec();
}

}  // namespace panel
