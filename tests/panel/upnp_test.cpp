// The router port mapping as the owner sees it, against a scripted LAN: the external
// card's states while the router is asked and after it answered, a stop during the
// mapping, the switch of the external access, the lease renewal and the help window.
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include "fake_upnp.hpp"
#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::PanelSandbox;
using testing_support::FakeLan;

namespace {

// One of this machine's own IPv4 addresses other than loopback: the route to it starts
// there, so the panel's LAN address is a real one while the LAN itself is scripted.
QString own_address() {
  // Takes the first match; with none the result is empty, and initTestCase() then skips the tests.
  for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
      return address.toString();
    }
  }
  return {};
}

QFrame* external_card(panel::App& app) {
  return panel_test::find<QFrame>(app, "address_card_2");
}

QString state_text(panel::App& app) {
  QFrame* card = external_card(app);
  QLabel* state = card == nullptr ? nullptr : card->findChild<QLabel*>("upnp_state");
  return state == nullptr ? QString("<none>") : state->text();
}

// Needs the external card to be on the screen already, since the card is used without a check.
bool help_link_shown(panel::App& app) {
  return external_card(app)->findChild<QLabel*>("upnp_help_link") != nullptr;
}

// A dialog is its own window, so it is looked for among the top-level widgets. One that is closed
// but not yet deleted is still listed there, hence the visibility check.
QDialog* help_dialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog->objectName() == "upnp_help_dialog" && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

}  // namespace

// Each test builds its own FakeLan, then the sandbox, then the App. Locals are destroyed in
// reverse, so the App goes first, while the scripted LAN it talks to still exists. address_ is set
// once for the whole run. lines_ is shared by the tests, so one that counts lines has to clear it
// first.
class UpnpTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void external_card_follows_the_router_data();
  void external_card_follows_the_router();
  void stop_during_the_mapping_takes_it_back_once_made();
  void switching_the_external_access_off_and_on();
  void lease_is_renewed_while_the_server_runs();
  void help_window_lists_what_to_do();

 private:
  panel::AppOptions options_for(const PanelSandbox& sandbox, const FakeLan& lan);
  QString address_;
  std::vector<std::string> lines_;
};

void UpnpTest::initTestCase() {
  address_ = own_address();
  // A skip raised in initTestCase() skips every test function of the class, so the tests can rely
  // on address_ being set.
  if (address_.isEmpty()) QSKIP("no IPv4 address besides loopback: no LAN address to map to");
}

// Points the panel's address probe at address_, so that the LAN address it finds is that one, and
// swaps the real router client for the scripted one. Lines the mapping code prints are collected
// in lines_ through this object, which outlives each App.
panel::AppOptions UpnpTest::options_for(const PanelSandbox& sandbox, const FakeLan& lan) {
  auto options = sandbox.options();
  options.endpoints.local_ip_probe = address_.toStdString();
  options.upnp.client = lan.factory();
  options.upnp.say = [this](const std::string& line) { lines_.push_back(line); };
  return options;
}

// A refusal of 0 means that the router accepts, and a positive one is the code it refuses with.
// printed is the number of lines said: one for a refusal, none when no router is there. The last
// row has a router that would accept, so its state can come only from the setting.
void UpnpTest::external_card_follows_the_router_data() {
  QTest::addColumn<bool>("public_ip");
  QTest::addColumn<int>("refusal");  // -1: no router at all
  QTest::addColumn<QString>("state");
  QTest::addColumn<bool>("help_link");
  QTest::addColumn<int>("printed");
  QTest::newRow("router accepts") << true << 0 << " (UPnP Activo)" << false << 0;
  QTest::newRow("router refuses") << true << 606 << " (UPnP Inactivo)" << true << 1;
  QTest::newRow("no router") << true << -1 << " (UPnP Inactivo)" << true << 0;
  QTest::newRow("access off") << false << 0 << " (Acceso Desactivado)" << false << 0;
}

void UpnpTest::external_card_follows_the_router() {
  QFETCH(bool, public_ip);
  QFETCH(int, refusal);
  QFETCH(QString, state);
  QFETCH(bool, help_link);
  QFETCH(int, printed);
  lines_.clear();
  FakeLan lan;
  if (refusal >= 0) {
    FakeLan::Device router = FakeLan::router(1);
    router.services[0].refuse_add = refusal;
    lan.add(router);
  }
  // Set before the App starts; otherwise the router could answer before the waiting state is
  // looked at.
  lan.hold_mappings();
  PanelSandbox sandbox;
  auto settings = panel_test::SET_UP;
  settings["enable_public_ip"] = public_ip;
  sandbox.write_config(settings);
  panel::App app(options_for(sandbox, lan));
  app.start_server_process();
  app.show_server_active();
  // Only with access on and a router present is there a mapping call to hold. The other rows would
  // wait here for a call that never comes.
  if (public_ip && refusal >= 0) {
    // The router is still answering, and the window is not waiting for it.
    QTRY_COMPARE(lan.held(), 1);
    QCOMPARE(state_text(app), QString("Comprobando..."));
    QVERIFY(!help_link_shown(app));
    lan.release();
  }
  // Polling runs the event loop, which lets the answer reach the card. Once the final text is
  // there, the checks below need no waiting.
  QTRY_COMPARE(state_text(app), state);
  QCOMPARE(help_link_shown(app), help_link);
  QCOMPARE(app.upnp_active(), state == " (UPnP Activo)");
  QCOMPARE(int(lines_.size()), printed);
  if (public_ip) {
    // The LAN card's address is the one the router was asked to forward to.
    QCOMPARE(lan.targets("discover").front(), address_.toStdString());
    // Arguments are read by position: index 1 has to be the server's port and index 4 the address
    // to forward to. The row without a router has no such request, so for it the loop checks
    // nothing.
    for (const auto& request : lan.requests()) {
      if (request.what != "AddPortMapping") continue;
      QCOMPARE(QString::fromStdString(request.arguments[4].second), address_);
      QCOMPARE(request.arguments[1].second, std::to_string(sandbox.port()));
    }
  } else {
    QVERIFY(lan.requests().empty());  // access off: the router is never contacted
  }
  // By default a QLabel guesses whether its text is markup, so each label of the card has to be
  // set to plain text explicitly.
  for (QLabel* label : external_card(app)->findChildren<QLabel*>()) {
    QVERIFY(label->textFormat() == Qt::PlainText);
  }
  app.stop_server_process();
}

// The stop comes while the router still holds the mapping call, so there is nothing to remove yet.
// Once the call is released the mapping does get made, and the panel has to delete it although its
// server has already stopped.
void UpnpTest::stop_during_the_mapping_takes_it_back_once_made() {
  FakeLan lan;
  lan.add(FakeLan::router(1));
  lan.hold_mappings();
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  panel::App app(options_for(sandbox, lan));
  app.complete_wizard_and_start();
  QTRY_COMPARE(lan.held(), 1);
  app.stop_server_and_show_options();
  QCOMPARE(panel_test::shown_screen(app), QString("server_stopped_screen"));
  // Still held: no removal may be sent before the router has answered.
  QVERIFY(lan.targets("DeletePortMapping").empty());
  lan.release();
  const std::string control = "http://192.168.1.1:5000/ctl/IPConn";
  QTRY_COMPARE(lan.targets("DeletePortMapping"), std::vector<std::string>{control});
  QVERIFY(!lan.mapping(control, sandbox.port()));
  // The late answer changes nothing on the panel.
  QTest::qWait(100);
  QVERIFY(!app.upnp_active());
  QVERIFY(!app.upnp_renewing());
  QCOMPARE(panel_test::shown_screen(app), QString("server_stopped_screen"));
}

void UpnpTest::switching_the_external_access_off_and_on() {
  FakeLan lan;
  lan.add(FakeLan::router(1));
  const std::string control = "http://192.168.1.1:5000/ctl/IPConn";
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  panel::App app(options_for(sandbox, lan));
  app.show();
  app.start_server_process();
  app.show_advanced_mode();  // the advanced panel's address area
  QTRY_COMPARE(state_text(app), QString(" (UPnP Activo)"));
  // Kept so that a restart can be told from a server that simply went on running.
  const qint64 first_server = app.server_process()->processId();
  QVERIFY(lan.mapping(control, sandbox.port()));

  // The button is looked up again for each click, so no pointer is kept across a redraw. A failed
  // QVERIFY in here leaves only the lambda; the failure is recorded, but the test continues after
  // the call.
  auto toggle = [&] {
    auto* button = panel_test::find<QPushButton>(app, "public_ip_toggle");
    QVERIFY(button != nullptr);
    button->click();
  };
  toggle();
  // The fallback is the opposite of the expected value, so a key missing from the config fails the
  // check instead of passing it. The check after the second click does the same with false.
  QCOMPARE(sandbox.read_config()->value("enable_public_ip", true), false);
  QVERIFY(app.server_running());
  QVERIFY(app.server_process()->processId() != first_server);  // restarted
  // The click does not wait for the router, so the removal is polled for.
  QTRY_VERIFY(!lan.mapping(control, sandbox.port()));
  QCOMPARE(state_text(app), QString(" (Acceso Desactivado)"));
  QCOMPARE(panel_test::find<QPushButton>(app, "public_ip_toggle")->text(),
           QString("🔓 Activar IP Externa"));
  QVERIFY(!app.upnp_active());

  toggle();
  QCOMPARE(sandbox.read_config()->value("enable_public_ip", false), true);
  // Read straight after the click without polling, because the final state soon replaces this
  // text.
  QCOMPARE(state_text(app), QString("Comprobando..."));
  QTRY_COMPARE(state_text(app), QString(" (UPnP Activo)"));
  QVERIFY(lan.mapping(control, sandbox.port()));
  QCOMPARE(panel_test::find<QPushButton>(app, "public_ip_toggle")->text(),
           QString("🔒 Desactivar IP Externa"));
  app.stop_server_process();
  QTRY_VERIFY(!lan.mapping(control, sandbox.port()));
}

void UpnpTest::lease_is_renewed_while_the_server_runs() {
  FakeLan lan;
  lan.add(FakeLan::router(1));
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto options = options_for(sandbox, lan);
  // With a lease of 2 seconds the renewal is due after 1, well inside the 5 seconds allowed below.
  options.upnp.lease_seconds = 2;
  panel::App app(options);
  app.start_server_process();
  QTRY_VERIFY(app.upnp_active());
  QVERIFY(app.upnp_renewing());
  // At half the lease, the same call again on the same service.
  QTRY_COMPARE_WITH_TIMEOUT(lan.targets("AddPortMapping").size(), std::size_t{2}, 5000);
  // The newest request has to be the renewal itself. Its last argument is the lease, sent again as
  // "2".
  const auto renewal = lan.requests().back();
  QCOMPARE(renewal.what, std::string("AddPortMapping"));
  QCOMPARE(renewal.arguments.back().second, std::string("2"));
  // A single discovery in total shows that the renewal reuses the service found the first time.
  QVERIFY(lan.targets("discover").size() == 1);
  app.stop_server_process();
  QVERIFY(!app.upnp_renewing());
  const auto adds = lan.targets("AddPortMapping").size();
  // Longer than the 1 second between renewals, so a timer left running would have added another
  // call by now.
  QTest::qWait(1500);
  QCOMPARE(lan.targets("AddPortMapping").size(), adds);
}

// The LAN has no router, so the card ends up inactive and offers the help link. The port is set
// here because the steps must quote it, next to the address the panel found.
void UpnpTest::help_window_lists_what_to_do() {
  FakeLan lan;
  PanelSandbox sandbox;
  auto settings = panel_test::SET_UP;
  settings["port"] = 8123;
  sandbox.write_config(settings);
  panel::App app(options_for(sandbox, lan));
  // Moved away from the corner, so that a dialog placed without regard to the window would not
  // match the position expected below.
  app.move(100, 60);
  app.show();
  app.start_server_process();
  app.show_server_active();
  QTRY_VERIFY(help_link_shown(app));
  QTest::mouseClick(external_card(app)->findChild<QLabel*>("upnp_help_link"), Qt::LeftButton);
  // Looked up without waiting: the click has to return with the dialog already open. A dialog run
  // with exec() would hold the test inside the click.
  QDialog* dialog = help_dialog();
  QVERIFY(dialog != nullptr);
  QCOMPARE(dialog->windowTitle(), QString("¿Cómo solucionar UPnP Inactivo?"));
  QCOMPARE(dialog->size(), QSize(640, 530));
  QCOMPARE(dialog->minimumSize(), dialog->maximumSize());  // not resizable
  QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
  QCOMPARE(dialog->parentWidget(), &app);
  // The dialog is centred on the window, 320 and 265 being half of 640 and 530. With the window at
  // x 100 and 900 wide, its left edge would be at 100 + 450 - 320 = 230.
  QCOMPARE(dialog->pos(),
           QPoint(app.x() + app.width() / 2 - 320, app.y() + app.height() / 2 - 265));
  QCOMPARE(dialog->findChild<QLabel*>("upnp_help_title")->text(),
           QString("🛠️ Solución de Problemas: UPnP Inactivo"));
  QCOMPARE(dialog->findChild<QLabel*>("upnp_help_intro")->text(),
           QString("El estado UPnP Inactivo indica que tu router no permitió redirigir el puerto "
                   "automáticamente.\nEsto te impedirá acceder a tu Celvara desde fuera de casa "
                   "con la IP Externa."));
  // All the steps are in one label. Split at the line breaks, they are compared as a whole list,
  // so order, indents and the empty lines between sections count as well.
  const QStringList lines = dialog->findChild<QLabel*>("upnp_help_steps")->text().split('\n');
  const QStringList expected = {
      "1. 🌐 Activar UPnP en la Configuración del Router:",
      "   • Ingresa a la web de administración de tu router (ej: http://192.168.1.1 o "
      "http://192.168.0.1).",
      "   • Busca la sección 'UPnP' (en Red, LAN o Avanzado) y asegúrate de que esté 'Activado'.",
      "",
      "2. 🔀 Redirigir el Puerto Manualmente (Port Forwarding):",
      "   • Si UPnP no funciona, ve a 'Mapeo de Puertos / Port Forwarding' en tu router.",
      "   • Añade una nueva regla con estos datos exactos:",
      "     - Puerto Local e Interno: 8123",
      "     - IP Destino del PC: " + address_,
      "     - Protocolo: TCP",
      "",
      "3. 📶 Configuración de Red en Windows:",
      "   • Ve a Configuración de Windows ➜ Red e Internet ➜ Estado ➜ Propiedades.",
      "   • Cambia el perfil de red a 'Red Privada' para permitir la comunicación UPnP en la LAN.",
      "",
      "4. 📞 Conexiones con CG-NAT (Digi, MásMóvil, Pepephone, etc.):",
      "   • Si tu operador usa CG-NAT, tu router carece de IP pública directa. Puedes llamar "
      "gratis a tu operador y solicitar 'Salir de CG-NAT'.",
  };
  QCOMPARE(lines, expected);
  QVERIFY(dialog->findChild<QScrollArea*>("upnp_help_scroll") != nullptr);
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    QVERIFY(label->textFormat() == Qt::PlainText);
  }
  auto* ok = dialog->findChild<QPushButton*>("upnp_help_ok");
  QCOMPARE(ok->text(), QString("Entendido ✓"));
  QCOMPARE(ok->height(), 36);
  ok->click();
  // Closing is polled for, and a hidden dialog already counts as closed.
  QTRY_VERIFY(help_dialog() == nullptr);
  app.stop_server_process();
}

QTEST_MAIN(UpnpTest)
#include "upnp_test.moc"
