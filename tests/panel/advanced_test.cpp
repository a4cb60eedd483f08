// The advanced panel: its state box and start/stop button, the port row and its two
// check boxes, the firewall row, and the ways in and out.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "fake_firewall.hpp"
#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::click;
using panel_test::find;
using panel_test::PanelSandbox;
using panel_test::text_of;

namespace {}  // namespace

// QtTest runs the private slots in the order declared, and a slot ending in _data fills the table
// for the slot of the same name. Each test builds its own sandbox and app, so no test leans on
// what another left behind.
class AdvancedTest : public QObject {
  Q_OBJECT

 private slots:
  void start_and_stop_from_its_button_redraw_it();
  void check_boxes_save_at_once_data();
  void check_boxes_save_at_once();
  void every_screen_leads_here_and_simple_mode_leads_back_data();
  void every_screen_leads_here_and_simple_mode_leads_back();
  void firewall_row_follows_every_save();
};

// One full cycle from stopped to running and back, driven by the button alone. Widgets are looked
// up again after each click, because the click redraws the screen and a pointer taken before it,
// such as port, may no longer be the widget on show.
void AdvancedTest::start_and_stop_from_its_button_redraw_it() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  QCOMPARE(panel_test::shown_screen(*app), QString("advanced_screen"));
  QCOMPARE(text_of(*app, "advanced_title"), QString("Configuración de la Celvara (Modo Avanzado)"));
  QCOMPARE(text_of(*app, "status_label"), QString("Estado: Apagado 🔴"));
  QCOMPARE(find<QPushButton>(*app, "start_stop_button")->text(), QString("Iniciar Servidor"));
  QCOMPARE(find<QPushButton>(*app, "log_button")->text(), QString("Registro de Seguridad"));
  QVERIFY(find<QWidget>(*app, "addresses_off_box") != nullptr);
  QCOMPARE(text_of(*app, "users_title"), QString("👥 Usuarios Web y Carpetas Compartidas:"));
  QCOMPARE(text_of(*app, "network_title"),
           QString("⚙️ Ajustes de Red, Cortafuegos y Sistema:"));
  QCOMPARE(text_of(*app, "port_caption"), QString("Puerto (1024-65535):"));
  auto* port = find<QLineEdit>(*app, "port_entry");
  QVERIFY(port->isEnabled());

  // A port typed while stopped is the one the server starts on.
  const int typed = panel_test::free_port();
  // Selecting first makes the keys replace the number already there; otherwise the new digits
  // would be added to the old ones.
  port->selectAll();
  QTest::keyClicks(port, QString::number(typed));
  QCOMPARE(sandbox.read_config()->at("port"), sandbox.port());  // the field saves nothing
  click(*app, "start_stop_button");
  QVERIFY(app->server_running());
  QCOMPARE(text_of(*app, "status_label"), QString("Estado: En línea 🟢"));
  QCOMPARE(find<QPushButton>(*app, "start_stop_button")->text(), QString("Detener Servidor"));
  QVERIFY(!find<QLineEdit>(*app, "port_entry")->isEnabled());
  QVERIFY(find<QWidget>(*app, "address_card_0") != nullptr);
  // The loopback card has to carry the typed port, which shows that the start took the field's
  // value and not the saved one.
  QCOMPARE(find<QWidget>(*app, "address_card_1")->property("url").toString(),
           QString("http://127.0.0.1:%1").arg(typed));
  // A running process may not be listening yet, so the port is polled for up to 20 seconds. Any
  // positive HTTP status counts as an answer.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(typed) > 0, 20000);
  // The pid is taken while the server runs, since a QProcess that has ended reports 0.
  const qint64 pid = app->server_process()->processId();

  click(*app, "start_stop_button");
  QVERIFY(!app->server_running());
  // Checked with no wait, so the stop must have ended the process by the time the click returns.
  QVERIFY(!panel_test::process_alive(pid));
  QCOMPARE(text_of(*app, "status_label"), QString("Estado: Apagado 🔴"));
  QVERIFY(find<QLineEdit>(*app, "port_entry")->isEnabled());
  QCOMPARE(app->current_icon(), QString("cloud.ico"));
}

// Each row holds the check box's object name, the settings key it writes and its label.
void AdvancedTest::check_boxes_save_at_once_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("text");
  QTest::newRow("autostart") << "autostart_check"
                             << "autostart"
                             << "Auto-arrancar servidor";
  QTest::newRow("start with the OS") << "start_windows_check"
                                     << "start_windows"
                                     << "Arrancar con Windows";
}

void AdvancedTest::check_boxes_save_at_once() {
  QFETCH(QString, name);
  QFETCH(QString, key);
  QFETCH(QString, text);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  auto* box = panel_test::find<QCheckBox>(*app, name);
  QCOMPARE(box->text(), text);
  // A port typed in the field goes with the check box's save, as with any save.
  find<QLineEdit>(*app, "port_entry")->setText("4321");
  // The box has to start unchecked: the first click then gives true and the second false. The same
  // pointer is clicked both times, so a save must not rebuild the box.
  for (bool expected : {true, false}) {
    box->click();
    // The settings are read back after each click, so a save put off until later would fail here.
    QCOMPARE(sandbox.read_config()->at(key.toStdString()), expected);
  }
  // The text "4321" must be stored as the number 4321; a JSON string would not compare equal.
  QCOMPARE(sandbox.read_config()->at("port"), 4321);
}

void AdvancedTest::every_screen_leads_here_and_simple_mode_leads_back_data() {
  QTest::addColumn<bool>("running");
  QTest::newRow("server running") << true;
  QTest::newRow("server stopped") << false;
}

// Goes into the advanced panel and back, once with the server running and once without, since each
// state has its own status screen to return to.
void AdvancedTest::every_screen_leads_here_and_simple_mode_leads_back() {
  QFETCH(bool, running);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  if (running) app->complete_wizard_and_start();
  const QString status_screen = running ? "server_active_screen" : "server_stopped_screen";
  QCOMPARE(panel_test::shown_screen(*app), status_screen);
  click(*app, "advanced_button");
  QCOMPARE(panel_test::shown_screen(*app), QString("advanced_screen"));
  QCOMPARE(find<QPushButton>(*app, "simple_mode_button")->text(), QString("Modo Simple ⚙️"));
  click(*app, "simple_mode_button");
  QCOMPARE(panel_test::shown_screen(*app), status_screen);
  // Moving between screens must neither start nor stop the server.
  QCOMPARE(app->server_running(), running);
  // Leaving forgets the panel's widgets, so late refreshes find nothing.
  QVERIFY(panel_test::find<QWidget>(*app, "users_frame") == nullptr);
  QVERIFY(panel_test::find<QWidget>(*app, "status_label") == nullptr);
  QVERIFY(panel_test::find<QWidget>(*app, "fw_status_label") == nullptr);
  // Nothing is compared after these two calls: the test passes if they return although their
  // widgets are gone.
  app->render_users();
  app->update_firewall_ui();
}

void AdvancedTest::firewall_row_follows_every_save() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  panel_test::FakeFirewall firewall(sandbox.dir() / "firewall");
  // Running with no rule for the port is what makes the row read as blocked; a firewall that is
  // not running counts as allowed.
  firewall.set_running(true);
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  QCOMPARE(text_of(*app, "fw_status_label"), QString("Firewall: Bloqueado ✕"));
  auto* button = find<QPushButton>(*app, "fw_button");
  QVERIFY(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(firewall.calls().contains(
      QString("pkexec firewall-cmd --permanent --add-port=%1/tcp").arg(sandbox.port())));
  // The refresh 3000 ms later shows the rule.
  QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, "fw_status_label"), QString("Firewall: Permitido ✓"),
                            6000);
  // With the port allowed there is nothing left to add, so the button is disabled.
  QVERIFY(!find<QPushButton>(*app, "fw_button")->isEnabled());
}

QTEST_MAIN(AdvancedTest)
#include "advanced_test.moc"
