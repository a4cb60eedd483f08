// The window, its start-up sequence and first screen, the edit state and the update queue.
#include <QCheckBox>
#include <QLineEdit>
#include <QtTest>
#include <thread>

#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::PanelSandbox;

// Checks the panel from outside: each case builds it over its own PanelSandbox, puts any settings
// in place first, and then reads the window, the shared variables or the update queue. Start-up is
// judged by which screen appears and whether the server runs. The later cases check that widgets
// bound to one variable stay in step, and that messages put from another thread are taken by the
// GUI thread's event loop.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void first_screen_data();
  void first_screen();
  void window_and_footer();
  void missing_icons_leave_the_default_icon();
  void edit_state_comes_from_the_settings_and_is_shared();
  void update_queue_is_drained_every_pass();
};

// Qt Test runs first_screen once per row, and its QFETCH calls need these same column names and
// types. In the first row the two settings columns have no effect, because no file is written from
// them.
void StartupTest::first_screen_data() {
  QTest::addColumn<bool>("has_file");
  QTest::addColumn<bool>("wizard_completed");
  QTest::addColumn<bool>("autostart");
  QTest::addColumn<QString>("screen");
  QTest::addColumn<bool>("running");
  QTest::newRow("first start, no settings file")
      << false << false << false << "mode_selection_screen" << false;
  QTest::newRow("set up, no autostart")
      << true << true << false << "server_stopped_screen" << false;
  QTest::newRow("set up, autostart") << true << true << true << "server_active_screen" << true;
  // The autostarted server keeps running behind the mode selection.
  QTest::newRow("not set up, autostart")
      << true << false << true << "mode_selection_screen" << true;
}

void StartupTest::first_screen() {
  QFETCH(bool, has_file);
  QFETCH(bool, wizard_completed);
  QFETCH(bool, autostart);
  QFETCH(QString, screen);
  QFETCH(bool, running);
  PanelSandbox sandbox;
  if (has_file) {
    // The settings have to be on disk before make_app, since the panel picks its first screen
    // while it starts.
    sandbox.write_config(ordered_json{{"autostart", autostart},
                                      {"wizard_completed", wizard_completed},
                                      {"users", ordered_json::array()}});
  }
  auto app = sandbox.make_app();
  QCOMPARE(panel_test::shown_screen(*app), screen);
  QCOMPARE(app->server_running(), running);
  // The icon follows the server and not the screen: the "not set up, autostart" row expects the
  // green cloud over the mode selection.
  QCOMPARE(app->current_icon(), QString(running ? "cloud_green.ico" : "cloud.ico"));
  if (running) {
    // server_running() is already true before the server can answer, so the first reply gets up to
    // 20 seconds. Any HTTP status above 0 counts as an answer.
    QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  }
}

void StartupTest::window_and_footer() {
  PanelSandbox sandbox;
  auto app = sandbox.make_app();
  QCOMPARE(app->windowTitle(), QString("Celvara - Servidor de Archivos"));
  QCOMPARE(app->size(), QSize(860, 720));
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  QCOMPARE(app->minimumSize(), app->maximumSize());
  QVERIFY(panel_test::same_icon(app->windowIcon(), QIcon(":/icons/cloud.ico")));
  QCOMPARE(panel_test::find_in_window<QLabel>(*app, "lbl_status_info")->text(),
           QString("✓ Sistema actualizado"));
  QCOMPARE(panel_test::find_in_window<QLabel>(*app, "lbl_version")->text(),
           QString("Versión v1.0.0"));
  app->show();
  // The layout is settled only once the window is exposed; positions measured earlier could be
  // wrong.
  QVERIFY(QTest::qWaitForWindowExposed(app.get()));
  // The footer keeps its strip at the very bottom, below the screen.
  QWidget* footer = panel_test::find_in_window<QWidget>(*app, "footer_bar");
  QCOMPARE(footer->height(), 28);
  const QPoint footer_top = footer->mapTo(app.get(), QPoint(0, 0));
  // With a window 720 high and a strip of 28, the footer has to start at y = 692.
  QCOMPARE(footer_top.y() + 28, app->height());
  QWidget* container = panel_test::container(*app);
  // This point lies one row below the container's last row, so being equal to the footer's top
  // means touching, not overlapping.
  const QPoint container_bottom = container->mapTo(app.get(), QPoint(0, container->height()));
  QVERIFY(container_bottom.y() <= footer_top.y());
}

void StartupTest::missing_icons_leave_the_default_icon() {
  PanelSandbox sandbox;
  auto options = sandbox.options();
  options.resource_dir = QString::fromStdString((sandbox.dir() / "no-icons").string());
  panel::App app(options);
  QVERIFY(!panel_test::same_icon(app.windowIcon(), QIcon(":/icons/cloud.ico")));
  QCOMPARE(panel_test::shown_screen(app), QString("mode_selection_screen"));
}

void StartupTest::edit_state_comes_from_the_settings_and_is_shared() {
  PanelSandbox sandbox;
  // The port is a number in the file but text in port_var(), so 9123 is expected back as "9123".
  sandbox.write_config(ordered_json{{"port", 9123},
                                    {"autostart", false},
                                    {"start_windows", true},
                                    {"users", ordered_json::array()}});
  auto app = sandbox.make_app();
  QCOMPARE(app->port_var().get(), QString("9123"));
  QCOMPARE(app->autostart_var().get(), false);
  QCOMPARE(app->start_windows_var().get(), true);

  // Two fields bound to one variable, as the wizard's and the advanced panel's are.
  QLineEdit wizard_field, advanced_field;
  // The fields are declared after the panel and so destroyed before it: the variable outlives both
  // bindings.
  panel::bind(app->port_var(), &wizard_field);
  panel::bind(app->port_var(), &advanced_field);
  QCOMPARE(advanced_field.text(), QString("9123"));
  // Without clearing, the keys would be added to the text already there and give "912310500".
  wizard_field.clear();
  QTest::keyClicks(&wizard_field, "10500");
  QCOMPARE(app->port_var().get(), QString("10500"));
  QCOMPARE(advanced_field.text(), QString("10500"));
  app->port_var().set("2048");
  QCOMPARE(wizard_field.text(), QString("2048"));

  QCheckBox check_box;
  QCheckBox switch_box;
  panel::bind(app->start_windows_var(), &check_box);
  panel::bind(app->start_windows_var(), &switch_box);
  QVERIFY(switch_box.isChecked());
  // The settings started this variable as true, so one click has to turn it off in both boxes.
  check_box.click();
  QCOMPARE(app->start_windows_var().get(), false);
  QVERIFY(!switch_box.isChecked());

  // A field gone with its screen leaves the variable working.
  {
    QLineEdit gone;
    panel::bind(app->port_var(), &gone);
  }
  // Runs after the inner field is destroyed: a binding that still wrote to it would touch a dead
  // widget here.
  app->port_var().set("4096");
  QCOMPARE(advanced_field.text(), QString("4096"));
}

void StartupTest::update_queue_is_drained_every_pass() {
  PanelSandbox sandbox;
  auto app = sandbox.make_app();
  panel_test::BoxCatcher boxes;  // "FAILED" tells the owner in a box
  // The second pass shows that draining goes on after the queue has once been emptied.
  for (int pass = 0; pass < 2; ++pass) {
    // Workers post from their own threads; only the GUI thread takes.
    std::thread worker([&app] {
      app->update_queue().put({"FOUND", {"9.9.9", ""}});
      app->update_queue().put({"SOMETHING_ELSE", {}});
      app->update_queue().put({"FAILED", {}});
    });
    worker.join();
    // No event loop has run since the puts, because join() blocks the GUI thread, so the messages
    // must still be waiting here. The QTRY below then runs the loop that lets the panel take them.
    QVERIFY(!app->update_queue().empty());
    QTRY_VERIFY_WITH_TIMEOUT(app->update_queue().empty(), 5000);
  }
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
