// Starting and stopping the real server child, and what the owner is told when it fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <fstream>

#include "panel/app.hpp"
#include "panel_sandbox.hpp"

using nlohmann::ordered_json;
using panel_test::BoxCatcher;
using panel_test::PanelSandbox;

namespace {

using panel_test::SET_UP;

ino_t inode_of(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

QPushButton* button(panel::App& app, const char* name) {
  return app.main_container->findChild<QPushButton*>(name);
}

// Listens on 127.0.0.1:port for as long as it lives, as another program would.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

}  // namespace

class ServerControlTest : public QObject {
  Q_OBJECT

 private slots:
  void start_then_stop_with_the_buttons();
  void start_while_running_writes_nothing();
  void invalid_port_text_falls_back_to_8080_data();
  void invalid_port_text_falls_back_to_8080();
  void child_that_exits_at_once_is_reported_and_stopped();
  void launch_failure_is_reported();
  void failed_save_launches_nothing();
  void child_ignoring_termination_is_killed();
  void on_closing_stops_the_child_and_saves_once();
};

void ServerControlTest::start_then_stop_with_the_buttons() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  QCOMPARE(panel_test::shown_screen(*app), QString("server_stopped_screen"));
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));

  QTest::mouseClick(button(*app, "start_server_button"), Qt::LeftButton);
  QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  QVERIFY(app->server_running());
  const qint64 pid = app->server_process->processId();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  QCOMPARE(app->current_icon, QString("cloud_green.ico"));
  QVERIFY(panel_test::same_icon(app->windowIcon(), QIcon(":/icons/cloud_green.ico")));
  // The child read the settings the panel saved just before launching it.
  QCOMPARE(sandbox.read_config()->at("wizard_completed"), true);

  QTest::mouseClick(button(*app, "stop_server_button"), Qt::LeftButton);
  QCOMPARE(panel_test::shown_screen(*app), QString("server_stopped_screen"));
  QVERIFY(!app->server_running());
  QVERIFY(!panel_test::process_alive(pid));
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));
  QCOMPARE(app->current_icon, QString("cloud.ico"));
  QVERIFY(panel_test::same_icon(app->windowIcon(), QIcon(":/icons/cloud.ico")));

  // Stopping a stopped server is nothing at all.
  QSignalSpy stopped(app.get(), &panel::App::server_stopped);
  app->stop_server_process();
  QCOMPARE(stopped.count(), 0);
}

void ServerControlTest::start_while_running_writes_nothing() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  app->start_server_process();
  QVERIFY(app->server_running());
  const qint64 pid = app->server_process->processId();
  const auto file = sandbox.dir() / "config.json";
  const ino_t before = inode_of(file);
  const auto content = sandbox.read_config();
  QSignalSpy saved(app.get(), &panel::App::settings_saved);
  app->port_var.set("12345");  // even with an edit pending
  app->start_server_process();
  QCOMPARE(app->server_process->processId(), pid);
  QCOMPARE(saved.count(), 0);
  QCOMPARE(inode_of(file), before);  // every save replaces the file, so a new inode
  QCOMPARE(sandbox.read_config(), content);
}

void ServerControlTest::invalid_port_text_falls_back_to_8080_data() {
  QTest::addColumn<bool>("through_wizard");
  QTest::newRow("start_server_process, silently") << false;
  QTest::newRow("complete_wizard_and_start, with the warning") << true;
}

void ServerControlTest::invalid_port_text_falls_back_to_8080() {
  QFETCH(bool, through_wizard);
  if (panel_test::accepts_connections(8080)) QSKIP("port 8080 is in use on this machine");
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  app->port_var.set("puerto");
  BoxCatcher boxes;
  if (through_wizard) {
    app->complete_wizard_and_start();
  } else {
    app->start_server_process();
  }
  QCOMPARE(app->port_var.get(), QString("8080"));
  QCOMPARE(sandbox.read_config()->at("port"), 8080);
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(8080) > 0, 20000);
  QVERIFY(app->server_running());
  if (through_wizard) {
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
    QCOMPARE(boxes.boxes()[0].title, QString("Puerto Inválido"));
    QCOMPARE(boxes.boxes()[0].text,
             QString("El puerto debe estar entre 1024 y 65535.\nSe ha restablecido a 8080."));
  } else {
    QVERIFY(boxes.boxes().empty());
  }
  app->stop_server_process();
  QVERIFY(!panel_test::accepts_connections(8080));
}

void ServerControlTest::child_that_exits_at_once_is_reported_and_stopped() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  PortHolder other_program(sandbox.port());
  QVERIFY(other_program.ok());
  auto app = sandbox.make_app();
  BoxCatcher boxes;
  QTest::mouseClick(button(*app, "start_server_button"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty(), 20000);
  QVERIFY(!app->server_running());
  QCOMPARE(panel_test::shown_screen(*app), QString("server_stopped_screen"));
  QCOMPARE(app->current_icon, QString("cloud.ico"));
  const auto& box = boxes.boxes()[0];
  QCOMPARE(box.title, QString("Error del Servidor"));
  QCOMPARE(box.format, Qt::PlainText);
  QVERIFY2(box.text.startsWith("El servidor no pudo iniciarse"), qPrintable(box.text));
  // The server's own words say why.
  QVERIFY2(box.text.contains("Error iniciando servidor:"), qPrintable(box.text));
}

void ServerControlTest::launch_failure_is_reported() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto options = sandbox.options();
  options.server_executable = QString::fromStdString((sandbox.dir() / "missing").string());
  panel::App app(options);
  BoxCatcher boxes;
  app.complete_wizard_and_start();
  QVERIFY(!app.server_running());
  QCOMPARE(panel_test::shown_screen(app), QString("server_stopped_screen"));
  QCOMPARE(app.current_icon, QString("cloud.ico"));
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Error del Servidor"));
}

void ServerControlTest::failed_save_launches_nothing() {
  PanelSandbox sandbox;
  auto options = sandbox.options();
  // A data directory that cannot exist: its parent is a file.
  std::ofstream(sandbox.dir() / "not-a-folder") << "x";
  options.config_dir = sandbox.dir() / "not-a-folder" / "data";
  panel::App app(options);
  BoxCatcher boxes;
  QSignalSpy saved(&app, &panel::App::settings_saved);
  app.start_server_process();
  QVERIFY(!app.server_running());
  QCOMPARE(saved.count(), 0);
  QCOMPARE(app.current_icon, QString("cloud.ico"));
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Error al Guardar"));
}

void ServerControlTest::child_ignoring_termination_is_killed() {
  PanelSandbox sandbox;
  const auto script = sandbox.dir() / "stubborn.sh";
  std::ofstream(script) << "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.1; done\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto options = sandbox.options();
  options.server_executable = QString::fromStdString(script.string());
  panel::App app(options);
  app.start_server_process();
  QVERIFY(app.server_running());
  const qint64 pid = app.server_process->processId();
  QVERIFY(panel_test::process_alive(pid));
  app.stop_server_process();  // returns, though the child ignored the request
  QVERIFY(!app.server_running());
  QVERIFY(!panel_test::process_alive(pid));
}

void ServerControlTest::on_closing_stops_the_child_and_saves_once() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  QPointer<panel::App> app = sandbox.make_app().release();
  app->start_server_process();
  QVERIFY(app->server_running());
  const qint64 pid = app->server_process->processId();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  app->port_var.set("23456");  // an edit only the closing save writes
  QSignalSpy saved(app.data(), &panel::App::settings_saved);
  app->show();
  app->close();
  app->close();  // a second request while the first is under way
  QVERIFY(!panel_test::process_alive(pid));
  QCOMPARE(saved.count(), 1);
  QCOMPARE(sandbox.read_config()->at("port"), 23456);
  QTRY_VERIFY(app.isNull());  // the window is destroyed
}

QTEST_MAIN(ServerControlTest)
#include "server_control_test.moc"
