// Starting with the OS follows the setting at every save: the XDG autostart entry is
// written (a valid desktop entry), kept while the setting is on, and removed when it is off.
#include <QCoreApplication>
#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fake_firewall.hpp"
#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

namespace fs = std::filesystem;
using panel_test::PanelSandbox;

namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

class StartWithOsTest : public QObject {
  Q_OBJECT

 private slots:
  void the_entry_follows_every_save();
  void a_failure_never_stops_the_save();
  void the_entry_comes_before_the_write_and_the_firewall_row_after();
};

void StartWithOsTest::the_entry_follows_every_save() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  const fs::path entry = sandbox.config_home() / "autostart/Celvara.desktop";
  QVERIFY(!fs::exists(entry));

  app->start_windows_var().set(true);
  app->save_config();
  QVERIFY(fs::exists(entry));
  const QString program = QCoreApplication::applicationFilePath();
  const std::string text = read_all(entry);
  QVERIFY(text.find("\nExec=\"" + program.toStdString() + "\" --minimized\n") != std::string::npos);
  QVERIFY(text.find("\nPath=" + QFileInfo(program).absolutePath().toStdString() + "\n") !=
          std::string::npos);
  QProcess validator;
  validator.start("desktop-file-validate", {QString::fromStdString(entry.string())});
  QVERIFY2(validator.waitForFinished(30000), "desktop-file-validate (scripts/install-deps)");
  QCOMPARE(validator.exitCode(), 0);
  QCOMPARE(validator.readAll(), QByteArray());

  // Any later save, whatever it changed, keeps it.
  app->port_var().set("9123");
  app->save_config();
  QVERIFY(fs::exists(entry));

  app->start_windows_var().set(false);
  app->save_config();
  QVERIFY(!fs::exists(entry));
  app->save_config();
  QVERIFY(!fs::exists(entry));
  QCOMPARE((*sandbox.read_config())["start_windows"], false);
}

void StartWithOsTest::a_failure_never_stops_the_save() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  // The autostart folder cannot be made: a file stands in its place.
  std::ofstream(sandbox.config_home() / "autostart") << "x";
  auto app = sandbox.make_app();
  app->start_windows_var().set(true);
  app->save_config();
  QCOMPARE((*sandbox.read_config())["start_windows"], true);
}

void StartWithOsTest::the_entry_comes_before_the_write_and_the_firewall_row_after() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  panel_test::FakeFirewall firewall(sandbox.dir() / "firewall");
  firewall.set_running(true);
  auto app = sandbox.make_app();
  // Before the advanced panel binds its check box, whose clicks save at once.
  app->start_windows_var().set(true);
  app->show_advanced_mode();
  QCOMPARE(panel_test::text_of(*app, "fw_status_label"), QString("Firewall: Bloqueado ✕"));
  // Let through behind the panel's back: only a refresh of the row shows it.
  firewall.open_port(sandbox.port());

  // A folder where the settings file goes: the write fails.
  const fs::path file = sandbox.dir() / "config.json";
  fs::remove(file);
  fs::create_directories(file / "taken");
  const fs::path entry = sandbox.config_home() / "autostart/Celvara.desktop";
  QVERIFY(!fs::exists(entry));
  QVERIFY_THROWS_EXCEPTION(std::system_error, app->save_config());
  QVERIFY(fs::exists(entry));
  QCOMPARE(panel_test::text_of(*app, "fw_status_label"), QString("Firewall: Bloqueado ✕"));

  fs::remove_all(file);
  app->save_config();
  QCOMPARE((*sandbox.read_config())["start_windows"], true);
  QCOMPARE(panel_test::text_of(*app, "fw_status_label"), QString("Firewall: Permitido ✓"));
}

QTEST_MAIN(StartWithOsTest)
#include "start_with_os_test.moc"
