// The firewall state in the wizard and the advanced panel's row, against stand-in
// firewall tools on PATH that record every call.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "fake_firewall.hpp"
#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::BoxCatcher;
using panel_test::FakeFirewall;
using panel_test::find;
using panel_test::PanelSandbox;
using panel_test::text_of;

namespace {

QPushButton* firewall_button(panel::App& app) {
  return find<QPushButton>(app, "firewall_button");
}

// Must match the recorded line exactly, as the tests look for it as a whole entry in calls().
QString elevated_add(int port) {
  return QString("pkexec firewall-cmd --permanent --add-port=%1/tcp").arg(port);
}

}  // namespace

class FirewallTest : public QObject {
  Q_OBJECT

 private slots:
  void wizard_shows_the_state_found_data();
  void wizard_shows_the_state_found();
  void button_adds_the_rule_for_the_port_being_set();
  void refused_elevation_changes_nothing();
  void missing_elevation_tool_is_reported();
  void advanced_row_follows_the_query_and_is_left_alone_once_gone();
};

// The first row has no rule for the port and still expects it allowed: without a running
// firewalld, the missing rule does not matter.
void FirewallTest::wizard_shows_the_state_found_data() {
  QTest::addColumn<bool>("firewalld");
  QTest::addColumn<bool>("open");
  QTest::addColumn<bool>("allowed");
  QTest::newRow("no active firewall: nothing blocks the port") << false << false << true;
  QTest::newRow("firewalld, port allowed") << true << true << true;
  QTest::newRow("firewalld, port blocked") << true << false << false;
}

// Step 6 shows the state with its button and step 7 repeats it in the summary, so both are checked
// against the same expected value.
void FirewallTest::wizard_shows_the_state_found() {
  QFETCH(bool, firewalld);
  QFETCH(bool, open);
  QFETCH(bool, allowed);
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array()}});
  FakeFirewall firewall(sandbox.dir() / "firewall");
  firewall.set_running(firewalld);
  if (open) firewall.open_port(sandbox.port());
  auto app = sandbox.make_app();
  app->show_wizard(6);
  auto* button = firewall_button(*app);
  if (allowed) {
    QCOMPARE(text_of(*app, "firewall_state_label"), QString("Estado del Firewall: Permitido ✓"));
    QCOMPARE(button->text(), QString("✓ Activar Firewall"));
    // An allowed port leaves the button with a tick and disabled, so no needless rule can be asked
    // for.
    QVERIFY(!button->isEnabled());
  } else {
    QCOMPARE(text_of(*app, "firewall_state_label"), QString("Estado del Firewall: Bloqueado ✕"));
    QCOMPARE(button->text(), QString("Activar Firewall"));
    QVERIFY(button->isEnabled());
  }
  app->show_wizard(7);
  QCOMPARE(text_of(*app, "summary_firewall"),
           QString("• Cortafuegos Windows: ") + (allowed ? "Permitido ✓" : "Bloqueado ✕"));
  // Only queries: nothing was asked of the owner.
  for (const QString& call : firewall.calls())
    QVERIFY2(!call.startsWith("pkexec"), qPrintable(call));
  // The port query is required only when firewalld runs; for the other row nothing is claimed
  // about it.
  if (firewalld) {
    QVERIFY(
        firewall.calls().contains(QString("firewall-cmd --query-port=%1/tcp").arg(sandbox.port())));
  }
}

void FirewallTest::button_adds_the_rule_for_the_port_being_set() {
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array()}});
  FakeFirewall firewall(sandbox.dir() / "firewall");
  firewall.set_running(true);
  // With the old port open, a blocked result at step 6 can only come from asking about the new
  // one.
  firewall.open_port(sandbox.port());  // the old port is open, the new one is not
  auto app = sandbox.make_app();
  const int new_port = panel_test::free_port();
  app->show_wizard(5);
  auto* port = find<QLineEdit>(*app, "port_entry");
  port->setText(QString::number(new_port));
  // Going from step 5 to step 6 must carry the typed port along, though no save is made here.
  app->show_wizard(6);
  QCOMPARE(text_of(*app, "firewall_state_label"), QString("Estado del Firewall: Bloqueado ✕"));
  // The catcher is in place before the click, since a box would open during it.
  BoxCatcher boxes;
  QTest::mouseClick(firewall_button(*app), Qt::LeftButton);
  QVERIFY(boxes.boxes().empty());
  const QStringList calls = firewall.calls();
  QVERIFY2(calls.contains(elevated_add(new_port)), qPrintable(calls.join('\n')));
  QVERIFY(calls.contains("pkexec firewall-cmd --reload"));
  // A permanent rule reaches a running firewalld only when it reloads, so the add has to come
  // before the reload.
  QVERIFY(calls.indexOf(elevated_add(new_port)) < calls.indexOf("pkexec firewall-cmd --reload"));
  // The step keeps what it found until it is drawn again.
  QCOMPARE(text_of(*app, "firewall_state_label"), QString("Estado del Firewall: Bloqueado ✕"));
  app->show_wizard(5);
  app->show_wizard(6);
  QCOMPARE(text_of(*app, "firewall_state_label"), QString("Estado del Firewall: Permitido ✓"));
  QVERIFY(!firewall_button(*app)->isEnabled());
}

void FirewallTest::refused_elevation_changes_nothing() {
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array()}});
  FakeFirewall firewall(sandbox.dir() / "firewall");
  firewall.set_running(true);
  firewall.refuse_elevation();
  auto app = sandbox.make_app();
  app->show_wizard(6);
  BoxCatcher boxes;
  QTest::mouseClick(firewall_button(*app), Qt::LeftButton);
  QVERIFY(boxes.boxes().empty());  // the owner said no: nothing to tell them
  QVERIFY(firewall.calls().contains(elevated_add(sandbox.port())));
  // A reload after a failed add would have nothing to load and would ask the owner a second time.
  QVERIFY(!firewall.calls().contains("pkexec firewall-cmd --reload"));
  app->show_wizard(5);
  app->show_wizard(6);
  // Drawn again from a fresh query, the step must still show the port as blocked.
  QCOMPARE(text_of(*app, "firewall_state_label"), QString("Estado del Firewall: Bloqueado ✕"));
}

// Unlike a refusal, a missing tool is something the owner has not been told of, so the click must
// open exactly one error box.
void FirewallTest::missing_elevation_tool_is_reported() {
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array()}});
  FakeFirewall firewall(sandbox.dir() / "firewall");
  firewall.set_running(true);
  firewall.remove_pkexec();
  auto app = sandbox.make_app();
  app->show_wizard(6);
  BoxCatcher boxes;
  QTest::mouseClick(firewall_button(*app), Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Error"));
  QCOMPARE(boxes.boxes()[0].text, QString("No se pudo configurar el Firewall."));
  // Without the prompt flag the same failure is silent.
  app->add_firewall_rule(false);
  // The catcher keeps its earlier box, so a count still at 1 means that the second failure opened
  // none.
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
}

// Covers the row in both phases: updated in place while its screen is up, then left alone by a
// refresh that falls due after the screen has gone.
void FirewallTest::advanced_row_follows_the_query_and_is_left_alone_once_gone() {
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array()}});
  FakeFirewall firewall(sandbox.dir() / "firewall");
  firewall.set_running(true);
  auto app = sandbox.make_app();
  app->show_advanced_mode();  // the row, as that screen builds it
  auto* label = panel_test::find<QLabel>(*app, "fw_status_label");
  auto* button = panel_test::find<QPushButton>(*app, "fw_button");
  // Checked before use, so a missing widget fails the test here and is not dereferenced below.
  QVERIFY(label != nullptr && button != nullptr);
  app->update_firewall_ui();
  QCOMPARE(label->text(), QString("Firewall: Bloqueado ✕"));
  QCOMPARE(button->text(), QString("Activar Firewall"));
  QVERIFY(button->isEnabled());

  // A save refreshes the row.
  firewall.open_port(sandbox.port());
  // The rule was added behind the app's back, so the new text can only come from a query made
  // during the save. The label and button pointers are still used afterwards, so the save must
  // update those widgets and not replace them.
  QVERIFY(app->save_edit());
  QCOMPARE(label->text(), QString("Firewall: Permitido ✓"));
  QCOMPARE(button->text(), QString("✓ Activar Firewall"));
  QVERIFY(!button->isEnabled());

  // An add schedules a refresh; the screen is left before it falls due.
  app->add_firewall_rule(false);
  app->show_wizard(1);
  QVERIFY(panel_test::find<QLabel>(*app, "fw_status_label") == nullptr);
  // Counted after the add, so that the add's own calls are already included and only a later query
  // could raise the number.
  const qsizetype calls = firewall.calls().size();
  // Waits past the 3000 ms after which the refresh falls due, with half a second to spare.
  QTest::qWait(3500);
  QCOMPARE(firewall.calls().size(), calls);  // no query for a row that is gone
}

QTEST_MAIN(FirewallTest)
#include "firewall_test.moc"
