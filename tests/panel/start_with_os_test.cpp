// Starting with the OS follows the setting at every save: the XDG autostart entry is
// written (a valid desktop entry), kept while the setting is on, and removed when it is off.
#include <QCoreApplication>
#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "panel/app.hpp"
#include "panel_sandbox.hpp"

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

QTEST_MAIN(StartWithOsTest)
#include "start_with_os_test.moc"
