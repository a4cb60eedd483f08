// One panel at a time: a second start brings the first forward and ends with status 0.
#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <filesystem>

#include <unistd.h>

#include "desktop/single_instance.hpp"
#include "panel/app.hpp"
#include "panel/entry.hpp"
#include "panel_sandbox.hpp"
#include "platform/instance_lock.hpp"

using panel_test::BoxCatcher;
using panel_test::PanelSandbox;

namespace {

// panel_main keeps its App to itself, so the tests look for it among the top-level widgets. Null
// means that no panel exists at this moment.
panel::App* running_panel() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* app = qobject_cast<panel::App*>(widget)) return app;
  }
  return nullptr;
}

}  // namespace

// The tests share one process, so an environment variable set by one is seen by the next. Each
// uses its own instance name to keep the locks and channels apart.
class InstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void second_start_raises_the_first_and_exits_0();
  void running_panel_comes_forward_when_asked();
  void lock_is_not_inherited_by_children();
  void one_panel_per_settings_whatever_the_runtime_folder_data();
  void one_panel_per_settings_whatever_the_runtime_folder();

 private:
  QTemporaryDir runtime_;
};

void InstanceTest::initTestCase() {
  // The lock and the channel live in the runtime folder, which must be ours alone.
  QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
}

void InstanceTest::second_start_raises_the_first_and_exits_0() {
  // The second start's data directory, which the first panel works on too.
  QTemporaryDir appdata;
  qputenv("APPDATA", appdata.path().toUtf8());
  // Has to be the folder panel_main works out from APPDATA: the lock goes with the data directory,
  // and with another one the second start would find nobody running.
  const auto data_dir = std::filesystem::path(appdata.path().toStdString()) / "Celvara";
  std::filesystem::create_directory(data_dir);
  std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all);
  desktop::SingleInstance first("celvara-second-start", data_dir);
  QVERIFY(!first.is_already_running());
  bool raised = false;
  QVERIFY(first.listen([&raised] { raised = true; }));

  panel::PanelEnvironment environment;
  environment.instance_name = "celvara-second-start";
  BoxCatcher boxes;
  const int status = panel::panel_main(*qApp, {"celvara"}, environment);
  // Unset before the checks, because a failed QCOMPARE returns from the test at once.
  qunsetenv("APPDATA");

  QCOMPARE(status, 0);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Celvara"));
  QCOMPARE(boxes.boxes()[0].text, QString("La aplicación Celvara ya se encuentra en ejecución."));
  QTRY_VERIFY(raised);
  QVERIFY(running_panel() == nullptr);  // no window was made
  QVERIFY(!std::filesystem::exists(std::filesystem::path(appdata.path().toStdString()) / "Celvara" /
                                   "config.json"));
}

// panel_main blocks until the panel closes, so a timer does the user's part from inside its event
// loop: step 0 minimises the visible window, step 1 makes the second start, step 2 waits until the
// window is back and closes it.
void InstanceTest::running_panel_comes_forward_when_asked() {
  PanelSandbox sandbox;
  panel::PanelEnvironment environment;
  environment.instance_name = "celvara-first";
  environment.app = sandbox.options();

  bool restored = false;
  int step = 0;
  BoxCatcher boxes;
  QTimer driver;
  connect(&driver, &QTimer::timeout, [&] {
    panel::App* app = running_panel();
    if (app == nullptr || app->is_closing()) return;
    if (step == 0 && app->isVisible()) {
      app->showMinimized();
      step = 1;
    } else if (step == 1) {
      // Set before the checks: a failed QVERIFY only leaves the lambda, and the next tick must not
      // make another second start.
      step = 2;
      // A second start, as another process would make it.
      desktop::SingleInstance second("celvara-first", sandbox.dir());
      QVERIFY(second.is_already_running());
      second.focus_existing_instance(panel::WINDOW_TITLE);
    } else if (step == 2 && !app->isMinimized() && app->isVisible()) {
      restored = true;
      app->close();
    }
  });
  driver.start(20);
  // A way out if the window never comes back: closing it lets panel_main return with `restored`
  // still false, so the test fails rather than hangs.
  QTimer::singleShot(15000, [] {
    if (panel::App* app = running_panel()) app->close();
  });
  QCOMPARE(panel::panel_main(*qApp, {"celvara"}, environment), 0);
  QVERIFY(restored);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
}

void InstanceTest::lock_is_not_inherited_by_children() {
  // A server child outliving a crashed panel must not keep the next panel out.
  QTemporaryDir data_dir;
  QCOMPARE(platform::acquire_instance_lock("celvara-inherit", data_dir.path().toStdString()),
           platform::InstanceLock::held);
  QProcess child;
  child.start("/bin/sleep", {"30"});
  // waitForStarted returns once the child has executed its program, so descriptors marked
  // close-on-exec are already gone when its fd folder is read.
  QVERIFY(child.waitForStarted());
  const auto fds = std::filesystem::path("/proc") / std::to_string(child.processId()) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    // A descriptor can vanish between listing and reading. With the error code that gives an empty
    // target, which passes, where the throwing form would end the test.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    QVERIFY2(target.find("celvara-inherit") == std::string::npos, target.c_str());
  }
  child.kill();
  child.waitForFinished();
}

// The first two rows change the runtime folder between the two starts, the last two do without it
// for both, and only the last one spoils the folder in the temporary directory.
void InstanceTest::one_panel_per_settings_whatever_the_runtime_folder_data() {
  QTest::addColumn<bool>("first_has_runtime_dir");
  QTest::addColumn<bool>("second_has_runtime_dir");
  QTest::addColumn<bool>("temp_folder_taken");
  QTest::newRow("a session folder, then none") << true << false << false;
  QTest::newRow("none, then a session folder") << false << true << false;
  QTest::newRow("none at all") << false << false << false;
  QTest::newRow("none, and our temporary folder is not ours") << false << false << true;
}

// Two panels on one data directory would both write its settings and start two servers.
void InstanceTest::one_panel_per_settings_whatever_the_runtime_folder() {
  QFETCH(bool, first_has_runtime_dir);
  QFETCH(bool, second_has_runtime_dir);
  QFETCH(bool, temp_folder_taken);
  QTemporaryDir data;
  QTemporaryDir temp;
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", temp.path().toUtf8());
  const auto own_temp =
      std::filesystem::path(temp.path().toStdString()) / ("celvara-" + std::to_string(::getuid()));
  if (temp_folder_taken) {
    // Someone else's folder under our name: open to all, so anyone could plant a socket.
    std::filesystem::create_directory(own_temp);
    std::filesystem::permissions(own_temp, std::filesystem::perms::all);
  }
  const auto runtime_dir = [this](bool set) {
    if (set) {
      qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }
  };
  // The row's tag goes into the name so that rows do not meet each other's locks: "none at all"
  // gives celvara-settings-none-at-all.
  const QString name =
      QString("celvara-settings-%1").arg(QTest::currentDataTag()).replace(' ', '-');

  runtime_dir(first_has_runtime_dir);
  desktop::SingleInstance first(name, data.path().toStdString());
  QVERIFY(!first.is_already_running());
  bool raised = false;
  QVERIFY(first.listen([&raised] { raised = true; }));
  if (temp_folder_taken) {
    QVERIFY(std::filesystem::is_empty(own_temp));  // the channel went elsewhere
  }

  runtime_dir(second_has_runtime_dir);
  desktop::SingleInstance second(name, data.path().toStdString());
  // Must hold in every row: the lock may depend on the name and the data directory, but not on
  // where the channel lives.
  QVERIFY(second.is_already_running());
  // True in the last two rows only. Where the runtime folders differ, the second start is still
  // kept out, but it is not expected to reach the first.
  if (first_has_runtime_dir == second_has_runtime_dir) {
    // Both look for the channel in the same place, so the second start brings the first forward.
    BoxCatcher boxes;
    second.focus_existing_instance(panel::WINDOW_TITLE);
    QTRY_VERIFY(raised);
  }

  // Other settings are another panel's business.
  QTemporaryDir other_data;
  // Same name and same environment as `second`, so only the data directory can make the
  // difference.
  desktop::SingleInstance other(name, other_data.path().toStdString());
  QVERIFY(!other.is_already_running());

  qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
  if (tmpdir.isNull()) {
    qunsetenv("TMPDIR");
  } else {
    qputenv("TMPDIR", tmpdir);
  }
}

QTEST_MAIN(InstanceTest)
#include "instance_test.moc"
