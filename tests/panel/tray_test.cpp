// Minimising to the tray and back, the no-tray fallback, and the --minimized start.
#include <QAction>
#include <QApplication>
#include <QtTest>

#include <signal.h>

#include "desktop/tray.hpp"
#include "panel/app.hpp"
#include "panel/entry.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::PanelSandbox;

namespace {

using panel_test::SET_UP;

// Looks the action up by object name and gives null if there is none. Call it only once the window
// has gone to the tray, because tray_icon() is null before that.
QAction* tray_action(panel::App& app, const char* name) {
  return app.tray_icon()->menu().findChild<QAction*>(name);
}

// The window as the user has it: shown, then minimised from the title bar.
void minimise(panel::App& app) {
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  app.setWindowState(app.windowState() | Qt::WindowMinimized);
}

// panel_main makes its own panel and hands out no pointer, so it is searched for among the
// top-level windows. The result is null while no panel exists, which callers have to check.
panel::App* running_panel() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* app = qobject_cast<panel::App*>(widget)) return app;
  }
  return nullptr;
}

}  // namespace

// Drives the panel between window and tray, with options.tray_available standing in for the
// desktop's answer so that both outcomes can be tested anywhere. Hiding and showing go through the
// event loop, so the tests wait for them with QTRY, and where nothing should happen they wait a
// fixed time before looking. The last test goes through panel_main itself, and has to watch from a
// timer because that call blocks until the panel closes.
class TrayTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void minimise_goes_to_the_tray_and_comes_back_data();
  void minimise_goes_to_the_tray_and_comes_back();
  void quit_from_the_tray_closes_in_order();
  void tray_follows_a_server_that_ends_while_hidden();
  void without_a_tray_the_window_stays_minimised();
  void switching_screens_never_goes_to_the_tray();
  void tray_image_falls_back_to_a_solid_square();
  void minimized_start_data();
  void minimized_start();
};

// Qt Test calls this before each test and each data row; the static folder is shared by them all
// and removed when the program ends.
void TrayTest::init() {
  // The --minimized start takes the single-instance lock: keep it in our own folder.
  static QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  // A runtime directory is expected to be open to its owner alone, mode 0700.
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TrayTest::minimise_goes_to_the_tray_and_comes_back_data() {
  QTest::addColumn<bool>("server_running");
  QTest::addColumn<QString>("image");
  QTest::newRow("server stopped") << false << ":/icons/cloud.ico";
  QTest::newRow("server running") << true << ":/icons/cloud_green.ico";
}

void TrayTest::minimise_goes_to_the_tray_and_comes_back() {
  QFETCH(bool, server_running);
  QFETCH(QString, image);
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto options = sandbox.options();
  options.tray_available = [] { return true; };
  panel::App app(options);
  if (server_running) app.complete_wizard_and_start();
  QCOMPARE(app.server_running(), server_running);
  // Kept to compare pointers after the return: the same address means the screen was not rebuilt.
  QWidget* screen = panel_test::screen(app);

  minimise(app);
  QTRY_VERIFY(!app.isVisible());
  QVERIFY(app.tray_icon() && app.tray_icon()->running());
  QCOMPARE(app.tray_icon()->icon().toolTip(), QString("Celvara"));
  QVERIFY(panel_test::same_icon(app.tray_icon()->icon().icon(), QIcon(image)));
  const auto actions = app.tray_icon()->menu().actions();
  // Separators count as actions too, so the size also rules those out.
  QCOMPARE(actions.size(), 2);
  QCOMPARE(actions[0]->text(), QString("Abrir Panel"));
  QCOMPARE(actions[1]->text(), QString("Salir"));
  QCOMPARE(app.tray_icon()->menu().defaultAction(), actions[0]);

  tray_action(app, "tray_open")->trigger();
  QTRY_VERIFY(app.isVisible());
  QVERIFY(!app.isMinimized());
  // Coming back stops the tray icon but keeps its object, so tray_icon() may still be used here.
  QVERIFY(!app.tray_icon()->running());
  // The same screen, not drawn anew.
  QCOMPARE(panel_test::screen(app), screen);
  QCOMPARE(app.server_running(), server_running);

  // A click on the icon itself opens the panel too.
  minimise(app);
  QTRY_VERIFY(!app.isVisible());
  // Emitted by hand, as a test cannot click the desktop's real tray; Trigger is the reason Qt
  // gives for a plain click.
  emit app.tray_icon()->icon().activated(QSystemTrayIcon::Trigger);
  QTRY_VERIFY(app.isVisible());
}

void TrayTest::quit_from_the_tray_closes_in_order() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto options = sandbox.options();
  options.tray_available = [] { return true; };
  // Nothing in this test deletes the panel. The QPointer turns null when the panel is destroyed,
  // which is how the end of the quit is seen.
  QPointer<panel::App> app = new panel::App(options);
  app->complete_wizard_and_start();
  // Read now, because the process object cannot be asked once the panel is gone.
  const qint64 pid = app->server_process()->processId();
  // Created after the wizard step, so that a save made there is not counted and the single one
  // expected below belongs to the quit.
  QSignalSpy saved(app.data(), &panel::App::settings_saved);
  minimise(*app);
  QTRY_VERIFY(!app->isVisible());
  tray_action(*app, "tray_quit")->trigger();
  QTRY_VERIFY(app.isNull());
  // Checked without waiting: the server has to be dead by the time the panel is destroyed.
  QVERIFY(!panel_test::process_alive(pid));
  QCOMPARE(saved.count(), 1);
}

void TrayTest::tray_follows_a_server_that_ends_while_hidden() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto options = sandbox.options();
  options.tray_available = [] { return true; };
  panel::App app(options);
  app.complete_wizard_and_start();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  minimise(app);
  QTRY_VERIFY(!app.isVisible());
  QVERIFY(panel_test::same_icon(app.tray_icon()->icon().icon(), QIcon(":/icons/cloud_green.ico")));
  // In place before the kill, so that the box is caught whenever it comes up.
  panel_test::BoxCatcher boxes;  // the owner is told, too
  ::kill(static_cast<pid_t>(app.server_process()->processId()), SIGKILL);
  // SIGKILL cannot be handled by the server, so the panel has to notice the end by itself, with
  // its window still hidden.
  QTRY_VERIFY_WITH_TIMEOUT(!app.server_running(), 10000);
  QVERIFY(panel_test::same_icon(app.tray_icon()->icon().icon(), QIcon(":/icons/cloud.ico")));
  QTRY_VERIFY(!boxes.boxes().empty());
}

void TrayTest::without_a_tray_the_window_stays_minimised() {
  PanelSandbox sandbox;
  panel::App app(sandbox.options());  // the sandbox's desktop has no tray
  minimise(app);
  QTest::qWait(100);  // let a wrongly queued hide happen, if there were one
  // Qt still reports a minimised window as visible, so isVisible() tells it from one hidden in the
  // tray, and isMinimized() from one simply left open.
  QVERIFY(app.isVisible());
  QVERIFY(app.isMinimized());
  QVERIFY(!app.tray_icon());
  // The direct call must check for a tray as well, or the window would vanish with no icon to
  // bring it back.
  app.minimize_to_tray();  // as the --minimized start calls it
  QVERIFY(app.isVisible());
  QVERIFY(!app.tray_icon());
}

void TrayTest::switching_screens_never_goes_to_the_tray() {
  PanelSandbox sandbox;
  auto options = sandbox.options();
  options.tray_available = [] { return true; };
  panel::App app(options);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  app.show_server_active();
  app.show_server_stopped_options();
  // Something that must not happen gives no signal to wait for, so a queued hide gets 100 ms to
  // show itself.
  QTest::qWait(100);
  QVERIFY(app.isVisible());
  QVERIFY(!app.tray_icon());
}

void TrayTest::tray_image_falls_back_to_a_solid_square() {
  const QIcon icon = desktop::tray_image("/nonexistent/cloud.ico");
  const QImage image = icon.pixmap(64, 64).toImage();
  QCOMPARE(image.size(), QSize(64, 64));
  // Two opposite corners and the centre stand for the whole square; 63 is the last pixel of 64.
  for (const QPoint point : {QPoint(0, 0), QPoint(32, 32), QPoint(63, 63)}) {
    QCOMPARE(image.pixelColor(point), QColor(73, 109, 137));
  }
  const QIcon real = desktop::tray_image(":/icons/cloud_green.ico");
  QVERIFY(panel_test::same_icon(real, QIcon(":/icons/cloud_green.ico")));
}

void TrayTest::minimized_start_data() {
  QTest::addColumn<bool>("tray");
  QTest::newRow("with a tray") << true;
  QTest::newRow("without a tray") << false;
}

// The whole entry: the window is shown, then goes to the tray shortly after start.
void TrayTest::minimized_start() {
  QFETCH(bool, tray);
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  panel::PanelEnvironment environment;
  // The lock stays with this process once taken, so each start gets its own name.
  environment.instance_name = tray ? "celvara-tray-test" : "celvara-no-tray-test";
  environment.app = sandbox.options();
  environment.app.tray_available = [tray] { return tray; };

  bool was_shown = false;
  bool in_tray = false;
  bool minimised_visible = false;
  QTimer watch;
  QElapsedTimer clock;
  clock.start();
  // Runs inside panel_main's event loop, so it only records what it sees in locals that outlive
  // the call; the comparisons follow once panel_main has returned.
  connect(&watch, &QTimer::timeout, [&] {
    panel::App* app = running_panel();
    // Early ticks may find no panel yet, and one that is closing is left alone so that its last
    // states do not overwrite the result.
    if (app == nullptr || app->is_closing()) return;
    // This flag stays set once seen, while the two below are worked out afresh on each tick.
    if (app->isVisible() && !app->isMinimized()) was_shown = true;
    in_tray = !app->isVisible() && app->tray_icon() && app->tray_icon()->running();
    minimised_visible = app->isVisible() && app->isMinimized();
    // Closing the panel is what lets panel_main return. After 10 seconds it closes anyway with
    // both flags false, and the test then fails instead of hanging.
    if (in_tray || minimised_visible || clock.elapsed() > 10000) app->close();
  });
  // The short interval is there to catch the brief time the window is shown before it is
  // minimised.
  watch.start(5);
  const int status = panel::panel_main(*qApp, {"celvara", "--minimized"}, environment);
  QCOMPARE(status, 0);
  QVERIFY(was_shown);
  QCOMPARE(in_tray, tray);
  QCOMPARE(minimised_visible, !tray);
}

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
