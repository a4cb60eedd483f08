// The way in for a new owner: mode selection, the seven wizard steps, their saves, and
// completion starting the real server child.
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "panel/app.hpp"
#include "panel/switch_button.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::BoxCatcher;
using panel_test::click;
using panel_test::find;
using panel_test::PanelSandbox;
using panel_test::text_of;

namespace {

// The wizard step on screen; 0 when another screen is shown.
int shown_step(const panel::App& app) {
  // Checking the screen first means the property is read only while the wizard is up. It also
  // keeps 0 apart from the real steps, which run from 1 to 7.
  if (panel_test::shown_screen(app) != "wizard_screen") return 0;
  return panel_test::find<QWidget>(app, "wizard_screen")->property("step").toInt();
}

// Every inner pair starts with a string, so the braces build a JSON object. The folders value
// needs the explicit array() because nested empty braces would not give an empty array.
ordered_json user(const std::string& name, const std::string& password) {
  return {{"username", name},
          {"password", password},
          {"folders", ordered_json::array()},
          {"collapsed", false}};
}

// Types text into an emptied field, one key at a time, running check after each key.
template <class Check>
void type_into(QLineEdit* field, const QString& text, Check check) {
  field->setFocus();
  // Selecting everything and pressing Backspace once clears the field through key events. setText
  // would clear it too, but without the textEdited signal that real typing sends. On an empty
  // field the key changes nothing.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  // Counting from 1 makes left(typed) the text the field should hold after that key: for "eva" the
  // check sees "e", "ev" and "eva".
  for (qsizetype typed = 1; typed <= text.size(); ++typed) {
    // toLatin1 gives 0 for a character outside Latin-1, so text must stay within that set. The
    // callers here pass plain ASCII.
    QTest::keyClick(field, text[typed - 1].toLatin1());
    // A QCOMPARE that fails inside check returns from the lambda alone. The test is marked as
    // failed, but the remaining keys are still typed.
    check(text.left(typed));
  }
}

// Turns users into text so that a test-data column can carry them; the test that fetches the
// column parses them back into JSON.
QByteArray json_text(std::initializer_list<ordered_json> users) {
  // Starting from array() makes an empty list dump as [], where a default value would dump as
  // null.
  ordered_json list = ordered_json::array();
  for (const auto& entry : users) list.push_back(entry);
  return QByteArray::fromStdString(list.dump());
}

// Looks at the first user only and needs a stored config with at least one: at() throws when the
// key or the entry is absent. Tests with an empty user list must not call it.
ordered_json stored_user(const PanelSandbox& sandbox) {
  return sandbox.read_config()->at("users").at(0);
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills a table, and
// the slot of the same name without the ending runs once for each row. Each test builds its own
// sandbox and panel, so no state passes from one to the next. The sandbox is declared before the
// app, so the app is destroyed first, while its directory and port are still owned by the sandbox
// object.
class WizardTest : public QObject {
  Q_OBJECT

 private slots:
  void mode_selection_offers_both_ways_in();
  void steps_data();
  void steps();
  void back_and_forward_move_one_step();
  void advanced_mode_is_one_click_from_every_step();
  void account_keystrokes_reach_the_file_and_the_running_server();
  void without_users_nothing_is_kept_and_nothing_starts();
  void an_account_nobody_can_use_stops_completion_data();
  void an_account_nobody_can_use_stops_completion();
  void switches_save_at_every_toggle_data();
  void switches_save_at_every_toggle();
  void folder_step_shows_the_home_shared_folder();
  void invalid_port_is_reset_to_8080_at_completion();
  void completion_restarts_a_running_server();
  void wizard_from_the_active_server_asks_first_data();
  void wizard_from_the_active_server_asks_first();
  void first_start_to_a_signed_in_phone();
};

void WizardTest::mode_selection_offers_both_ways_in() {
  PanelSandbox sandbox;
  auto app = sandbox.make_app();
  QCOMPARE(panel_test::shown_screen(*app), QString("mode_selection_screen"));
  QStringList texts;
  for (auto* label : panel_test::find_all<QLabel>(*app)) texts << label->text();
  // contains compares whole labels, not parts of them, so the blanks around texts such as "
  // RECOMENDADO " must match too.
  for (const char* expected :
       {"☁️ Celvara",
        "Tu servidor privado de archivos para el hogar y tus dispositivos móviles",
        "🧙♂️ Asistente de Configuración", " RECOMENDADO ",
        "✓ Configura tu usuario y contraseña de acceso en 1 minuto.",
        "✓ Localiza tu carpeta 'Celvara' anclada en Windows.",
        "✓ Configura el encendido automático y los permisos del Firewall.", "⚙️ Modo Avanzado",
        " PANEL COMPLETO ", "✓ Gestiona múltiples usuarios y contraseñas web.",
        "✓ Añade y quita carpetas compartidas con permisos individuales de subida.",
        "✓ Revisa las direcciones de conexión, QR y registros de seguridad."}) {
    // The expected text doubles as the failure message, which shows at once which label is
    // missing.
    QVERIFY2(texts.contains(expected), expected);
  }
  QCOMPARE(find<QPushButton>(*app, "start_wizard_button")->text(),
           QString("Iniciar Asistente (2 min) →"));
  QCOMPARE(find<QPushButton>(*app, "enter_advanced_button")->text(),
           QString("Entrar al Modo Avanzado"));

  click(*app, "start_wizard_button");
  QCOMPARE(shown_step(*app), 1);
  // Choosing a way in changes no setting.
  QVERIFY(!sandbox.read_config());

  // The first app has already left the selection screen, so the other button needs a fresh one. It
  // opens on the same sandbox, and as no settings were written it starts at the selection again.
  auto other = sandbox.make_app();
  QCOMPARE(panel_test::shown_screen(*other), QString("mode_selection_screen"));
  click(*other, "enter_advanced_button");
  QCOMPARE(panel_test::shown_screen(*other), QString("advanced_screen"));
  QVERIFY(!sandbox.read_config());
}

// Rows stream their values in the order the columns are added here, so a new column needs a value
// at the same place in every row.
void WizardTest::steps_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QStringList>("controls");
  QTest::newRow("1")
      << 1 << "🔑 Paso 1: Configura tu Usuario y Contraseña Web"
      << "Para acceder a tus archivos desde la web (móvil, tablet u otro ordenador), "
         "necesitas una cuenta de acceso.\nEsto garantiza la seguridad de tus datos "
         "y evita que personas no autorizadas entren a tu nube privada."
      << QStringList{"username_entry", "password_entry", "show_password_check"};
  // The {home} mark stands in for a path that depends on the sandbox of the run and so is not
  // known while the table is built. steps() fills it in before comparing.
  QTest::newRow("2") << 2 << "📁 Paso 2: Tu Carpeta 'Celvara' en Windows"
                     << "Se ha creado automáticamente la carpeta compartida en tu usuario de "
                        "Windows:\n➜ {home}\nEstá anclada en el panel lateral del Explorador de "
                        "archivos (Acceso Rápido / Inicio) con su icono de la nube."
                     << QStringList{"explorer_drawing"};
  QTest::newRow("3")
      << 3 << "⚡ Paso 3: Auto-arrancar el Servidor"
      << "¿Para qué sirve el Auto-arranque del servidor?\n\n• Al activar esta "
         "opción, el servidor web se encenderá automáticamente cada vez que abras la "
         "aplicación.\n• De este modo, no tendrás que pulsar el botón 'Iniciar "
         "Servidor' manualmente cada vez que abras el programa."
      << QStringList{"autostart_switch"};
  QTest::newRow("4") << 4 << "🚀 Paso 4: Arrancar con Windows"
                     << "¿Para qué sirve Arrancar con Windows?\n\n• Inicia la Celvara "
                        "automáticamente en segundo plano cuando enciendes tu ordenador.\n• Así, "
                        "tus archivos estarán disponibles para tu teléfono móvil desde el primer "
                        "segundo en que enciendes el PC."
                     << QStringList{"start_windows_switch"};
  QTest::newRow("5") << 5 << "🔌 Paso 5: Configuración de Puerto de Red"
                     << "El puerto es la puerta de comunicación digital por donde se conectan tus "
                        "dispositivos.\n\n📌 RANGO PERMITIDO: Puedes escribir cualquier número "
                        "entre 1024 (mínimo) y 65535 (máximo).\n\n• Puertos 0 al 1023 "
                        "(Reservados): Utilizados internamente por el sistema operativo Windows "
                        "(HTTP, SSH, DNS).\n• Puertos 1024 al 65535 (Disponibles): Libres para "
                        "aplicaciones de usuario. El valor predeterminado recomendado es 8080."
                     << QStringList{"port_entry", "port_hint"};
  QTest::newRow("6") << 6 << "🛡️ Paso 6: Permitir en el Cortafuegos (Firewall)"
                     << "El Cortafuegos de Windows protege tu equipo bloqueando conexiones "
                        "entrantes en puertos desconocidos.\n\nPara que tu teléfono móvil o tablet "
                        "puedan conectar a tu nube, es imprescindible autorizar el puerto en el "
                        "Firewall."
                     << QStringList{"firewall_state_label", "firewall_button"};
  QTest::newRow("7")
      << 7 << "🎉 Paso 7: ¡Todo Listo para Iniciar tu Celvara!"
      << "Has completado la configuración inicial.\nAl pulsar 'Iniciar Servidor', "
         "se encenderá tu Celvara y se mostrarán las direcciones IP y los códigos QR "
         "para conectar tus teléfonos."
      << QStringList{"summary_box", "complete_button", "restart_wizard_button"};
}

void WizardTest::steps() {
  QFETCH(int, step);
  QFETCH(QString, title);
  QFETCH(QString, description);
  QFETCH(QStringList, controls);
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array({user("ana", "clave-1")})}});
  auto app = sandbox.make_app();
  // Opens the step directly, so each row tests one step without relying on the buttons that lead
  // there.
  app->show_wizard(step);
  QCOMPARE(shown_step(*app), step);
  QCOMPARE(text_of(*app, "wizard_title"), QString("🧙♂️ Asistente de Configuración"));
  QCOMPARE(text_of(*app, "wizard_step_badge"), QString(" PASO %1 DE 7 ").arg(step));
  auto* progress = find<QProgressBar>(*app, "wizard_progress");
  QCOMPARE(progress->maximum(), 7);
  QCOMPARE(progress->value(), step);
  QCOMPARE(find<QPushButton>(*app, "wizard_advanced_button")->text(),
           QString("Modo Avanzado ⚙️"));
  QCOMPARE(text_of(*app, "wizard_step_title"), title);
  // Rows without the mark pass through unchanged. The path comes from the app itself here;
  // folder_step_shows_the_home_shared_folder checks it against the sandbox directory.
  description.replace("{home}", QString::fromStdString(app->home_shared_folder()));
  QCOMPARE(text_of(*app, "wizard_step_description"), description);
  for (const QString& name : controls) {
    QVERIFY2(panel_test::find<QWidget>(*app, name) != nullptr, qPrintable(name));
  }
  auto* back = find<QPushButton>(*app, "wizard_back_button");
  auto* next = find<QPushButton>(*app, "wizard_next_button");
  // A missing button is found as null, so these two lines pin down the ends of the wizard: step 1
  // has no way back and step 7 no way on. The texts are read only after a null check.
  QCOMPARE(back != nullptr, step > 1);
  QCOMPARE(next != nullptr, step < 7);
  if (back != nullptr) QCOMPARE(back->text(), QString("← Anterior"));
  if (next != nullptr) QCOMPARE(next->text(), QString("Siguiente →"));
}

void WizardTest::back_and_forward_move_one_step() {
  PanelSandbox sandbox;
  auto app = sandbox.make_app();
  click(*app, "start_wizard_button");
  // The start button lands on step 1, so the first click must show 2 and the sixth 7. The loop
  // below walks the same six moves in reverse.
  for (int step = 2; step <= 7; ++step) {
    click(*app, "wizard_next_button");
    QCOMPARE(shown_step(*app), step);
  }
  for (int step = 6; step >= 1; --step) {
    click(*app, "wizard_back_button");
    QCOMPARE(shown_step(*app), step);
  }
  // The walk back ended at step 1, while the restart button belongs to step 7.
  app->show_wizard(7);
  click(*app, "restart_wizard_button");
  QCOMPARE(shown_step(*app), 1);
}

void WizardTest::advanced_mode_is_one_click_from_every_step() {
  PanelSandbox sandbox;
  auto app = sandbox.make_app();
  for (int step = 1; step <= 7; ++step) {
    // Each round leaves the panel on the advanced screen, so the wizard has to be opened again
    // before the next step is tried.
    app->show_wizard(step);
    click(*app, "wizard_advanced_button");
    QCOMPARE(panel_test::shown_screen(*app), QString("advanced_screen"));
  }
  // Leaving the wizard this way never marks the setup as done.
  QCOMPARE(sandbox.read_config().value_or(ordered_json::object()).value("wizard_completed", false),
           false);
}

void WizardTest::account_keystrokes_reach_the_file_and_the_running_server() {
  PanelSandbox sandbox;
  // With autostart on, the panel starts the server by itself when it is made, so the typing below
  // happens beside a live child.
  sandbox.write_config({{"autostart", true}, {"users", ordered_json::array({user("admin", "")})}});
  auto app = sandbox.make_app();
  QVERIFY(app->server_running());  // autostarted, and it keeps running
  // A running process does not yet mean an open port. Polling until some HTTP status comes back
  // keeps the sign-ins below from racing the child's start.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  click(*app, "start_wizard_button");
  QVERIFY(app->server_running());

  auto* name = find<QLineEdit>(*app, "username_entry");
  auto* password = find<QLineEdit>(*app, "password_entry");
  QCOMPARE(name->text(), QString("admin"));
  QCOMPARE(password->text(), QString());
  // The file is read back after every key, so "e" must be stored before "v" is typed. Saving only
  // on leaving the field or the step would fail here.
  type_into(name, "eva", [&](const QString& typed) {
    QCOMPARE(QString::fromStdString(stored_user(sandbox).at("username")), typed);
  });
  type_into(password, "pw-1", [&](const QString& typed) {
    QCOMPARE(QString::fromStdString(stored_user(sandbox).at("password")), typed);
  });
  QCOMPARE(password->echoMode(), QLineEdit::Password);
  // displayText is what the field draws, so four typed characters show as four stars; text() would
  // return the real password in either mode.
  QCOMPARE(password->displayText(), QString("****"));
  auto* show = find<QCheckBox>(*app, "show_password_check");
  QVERIFY(!show->isChecked());
  show->click();
  QCOMPARE(password->displayText(), QString("pw-1"));
  show->click();
  QCOMPARE(password->displayText(), QString("****"));

  // The server reads the account afresh at each sign-in: no restart needed.
  QCOMPARE(panel_test::sign_in(sandbox.port(), "eva", "pw-1").status, 302);
  // The accepted sign-in must lead to the start page; the status alone would not tell where the
  // redirect goes.
  QCOMPARE(panel_test::sign_in(sandbox.port(), "eva", "pw-1").location, std::string("/"));
  // One more key turns the stored password from "pw-1" into "pw-1x". The next two lines then
  // expect the same server process to refuse the old one and accept the new one at once.
  QTest::keyClick(password, 'x');
  QVERIFY(panel_test::sign_in(sandbox.port(), "eva", "pw-1").status != 302);
  QCOMPARE(panel_test::sign_in(sandbox.port(), "eva", "pw-1x").status, 302);
}

void WizardTest::without_users_nothing_is_kept_and_nothing_starts() {
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array()}});
  // Keeps the whole config, not just the users, so the comparisons below also catch a stray write
  // to another key.
  const auto before = sandbox.read_config();
  auto app = sandbox.make_app();
  app->show_wizard(1);
  auto* name = find<QLineEdit>(*app, "username_entry");
  // The field shows a name although the stored list is empty, so what is on screen here is not
  // proof of a stored account.
  QCOMPARE(name->text(), QString("admin"));
  QCOMPARE(find<QLineEdit>(*app, "password_entry")->text(), QString());
  QVERIFY(find<QLabel>(*app, "no_users_notice") != nullptr);
  // The check does nothing because there is no first user to read back; stored_user would throw on
  // the empty list.
  type_into(find<QLineEdit>(*app, "password_entry"), "abc", [](const QString&) {});
  QCOMPARE(sandbox.read_config(), before);

  app->show_wizard(7);
  QCOMPARE(text_of(*app, "summary_user"), QString("• Usuario principal: admin"));
  QCOMPARE(
      text_of(*app, "account_warning"),
      QString(
          "⚠️ No hay ningún usuario web configurado: nadie podrá iniciar sesión desde la "
          "web."));
  QCOMPARE(find<QPushButton>(*app, "account_fix_button")->text(), QString("Abrir Modo Avanzado"));
  // Must exist before the click, since the question opens while the click is being handled. It
  // answers yes to the box and records it.
  BoxCatcher boxes(QMessageBox::Yes);
  click(*app, "complete_button");
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Cuenta de Acceso Incompleta"));
  QVERIFY(!app->server_running());
  // With no user at all, yes leads to the advanced screen, matching the text of the fix button. An
  // existing but unusable first account leads to step 1 instead, as the next test shows.
  QCOMPARE(panel_test::shown_screen(*app), QString("advanced_screen"));
  QCOMPARE(sandbox.read_config(), before);  // not even marked as completed
}

void WizardTest::an_account_nobody_can_use_stops_completion_data() {
  QTest::addColumn<QByteArray>("users");  // JSON text
  QTest::addColumn<QString>("warning");
  const QString nobody = ": nadie podrá iniciar sesión desde la web.";
  QTest::newRow("empty password") << json_text({user("ana", "")})
                                  << "⚠️ El usuario principal no tiene contraseña" + nobody;
  QTest::newRow("empty name") << json_text({user("", "clave")})
                              << "⚠️ El usuario principal no tiene nombre" + nobody;
  // A name of blanks and a tab is not an empty string, yet it must count as no name and give the
  // same warning as the row above.
  QTest::newRow("only blanks") << json_text({user(" \t ", "clave")})
                               << "⚠️ El usuario principal no tiene nombre" + nobody;
  // The first account is unusable, but luis can sign in, so no warning is due. The empty text
  // tells the test to expect completion to go through.
  QTest::newRow("both empty, another user can")
      << json_text({user("", ""), user("luis", "clave")}) << QString();
}

void WizardTest::an_account_nobody_can_use_stops_completion() {
  QFETCH(QByteArray, users);
  QFETCH(QString, warning);
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::parse(users.toStdString())}});
  auto app = sandbox.make_app();
  app->show_wizard(7);
  auto* note = find<QLabel>(*app, "account_warning");
  // A missing label reads as empty text, so one comparison covers both cases: the right warning is
  // shown, or none is there when none is expected.
  QCOMPARE(note != nullptr ? note->text() : QString(), warning);
  BoxCatcher boxes(QMessageBox::Yes);
  click(*app, "complete_button");
  if (warning.isEmpty()) {
    QVERIFY(boxes.boxes().empty());
    QVERIFY(app->server_running());
    QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
    // The usable case ends here; everything below describes a completion that was held back.
    return;
  }
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Cuenta de Acceso Incompleta"));
  QVERIFY2(boxes.boxes()[0].text.contains("el servidor no se ha iniciado"),
           qPrintable(boxes.boxes()[0].text));
  QVERIFY(!app->server_running());
  QCOMPARE(shown_step(*app), 1);  // answered yes: back to the account
  QCOMPARE(sandbox.read_config()->value("wizard_completed", false), false);

  // Answering yes has already moved to step 1, so the summary is opened again to try its own
  // button, which must lead to the same place.
  app->show_wizard(7);
  click(*app, "account_fix_button");
  QCOMPARE(shown_step(*app), 1);
}

void WizardTest::switches_save_at_every_toggle_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("caption");
  QTest::newRow("autostart") << 3 << "autostart_switch"
                             << "autostart"
                             << "Auto-arrancar servidor al abrir la aplicación Celvara";
  QTest::newRow("start with the OS") << 4 << "start_windows_switch"
                                     << "start_windows"
                                     << "Arrancar Celvara automáticamente al encender Windows";
}

void WizardTest::switches_save_at_every_toggle() {
  QFETCH(int, step);
  QFETCH(QString, name);
  QFETCH(QString, key);
  QFETCH(QString, caption);
  PanelSandbox sandbox;
  // The setting starts as false so that the first click has to turn it on. The user list is empty
  // on purpose: unlike the account fields, the switches are saved even then.
  sandbox.write_config({{key.toStdString(), false}, {"users", ordered_json::array()}});
  auto app = sandbox.make_app();
  app->show_wizard(step);
  auto* toggle = panel_test::find<panel::SwitchButton>(*app, name);
  QVERIFY(toggle != nullptr);
  QCOMPARE(toggle->text(), caption);
  QVERIFY(!toggle->isChecked());
  // Ending on true matters for the redraw check below: a step that ignored the file and drew its
  // switch off would be caught.
  for (bool expected : {true, false, true}) {
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(toggle->isChecked(), expected);
    QCOMPARE(sandbox.read_config()->at(key.toStdString()), expected);
  }
  // Drawn again, the step shows what is stored.
  app->show_wizard(step - 1);
  // Going to the neighbouring step and back builds the switch anew, so its state must come from
  // the settings and not from the old widget.
  app->show_wizard(step);
  QVERIFY(panel_test::find<panel::SwitchButton>(*app, name)->isChecked());
  app->show_wizard(7);
  // The summary line checked here concerns autostart alone, so the row for starting with Windows
  // ends without it.
  if (key == "autostart") {
    QCOMPARE(text_of(*app, "summary_autostart"), QString("• Auto-arranque: Activado"));
  }
}

void WizardTest::folder_step_shows_the_home_shared_folder() {
  PanelSandbox sandbox;
  // Whatever the settings share, the step names the home shared folder.
  ordered_json elsewhere = user("ana", "clave");
  // The outer braces hold a single object, so this becomes an array with one folder entry, which
  // is read back with at(0) at the end.
  elsewhere["folders"] = {{{"path", "/srv/otra"}, {"allow_uploads", false}}};
  sandbox.write_config({{"users", ordered_json::array({elsewhere})}});
  auto app = sandbox.make_app();
  app->show_wizard(2);
  // Built from the sandbox directory rather than asked of the app, so a wrong answer from
  // home_shared_folder() would show up here.
  const QString home = QString::fromStdString((sandbox.dir() / "home" / "Celvara").string());
  // The line breaks on both sides make sure the path fills its line, so a longer path that merely
  // begins the same way does not pass.
  QVERIFY2(text_of(*app, "wizard_step_description").contains("\n➜ " + home + "\n"),
           qPrintable(text_of(*app, "wizard_step_description")));
  QCOMPARE(text_of(*app, "explorer_address"), " 📍 " + home);
  QCOMPARE(text_of(*app, "explorer_title"), QString(" 📂 Explorador de archivos de Windows"));
  QCOMPARE(text_of(*app, "explorer_side_heading"), QString("▼ 🏠 Inicio / Acceso rápido"));
  QCOMPARE(text_of(*app, "explorer_item_2_text"), QString("  ☁️  Celvara"));
  QCOMPARE(text_of(*app, "explorer_item_2_pin"), QString("📌"));
  QCOMPARE(text_of(*app, "explorer_hint"),
           QString("📁 Arrastra o guarda aquí tus archivos para verlos en tu móvil"));
  // Seen, and nothing written.
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders").at(0).at("path"), "/srv/otra");
}

void WizardTest::invalid_port_is_reset_to_8080_at_completion() {
  // Completion will start a real server on 8080, so a port already taken would fail the test for a
  // reason outside the panel.
  if (panel_test::accepts_connections(8080)) QSKIP("port 8080 is in use on this machine");
  PanelSandbox sandbox;
  sandbox.write_config({{"users", ordered_json::array({user("ana", "clave")})}});
  auto app = sandbox.make_app();
  app->show_wizard(5);
  auto* port = find<QLineEdit>(*app, "port_entry");
  QCOMPARE(port->text(), QString::number(sandbox.port()));
  QCOMPARE(text_of(*app, "port_hint"), QString(" ( Mínimo: 1024  |  Máximo: 65535 )"));
  // 80 is a well-formed number below the minimum of 1024. The check is empty because the port,
  // unlike the account, is not saved while typing.
  type_into(port, "80", [](const QString&) {});
  click(*app, "wizard_next_button");
  // Leaving the step neither checks nor saves.
  QCOMPARE(sandbox.read_config()->at("port"), sandbox.port());
  click(*app, "wizard_next_button");
  // The summary still shows the typed 80 next to the valid range; the value is corrected only when
  // the wizard is completed.
  QCOMPARE(text_of(*app, "summary_port"), QString("• Puerto de red: 80 (Rango válido 1024-65535)"));

  BoxCatcher boxes;
  click(*app, "complete_button");
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Puerto Inválido"));
  QCOMPARE(boxes.boxes()[0].text,
           QString("El puerto debe estar entre 1024 y 65535.\nSe ha restablecido a 8080."));
  // The reset has to reach both places: the variable behind the field and the stored config. If
  // only one changed, the panel would show a port the server does not use.
  QCOMPARE(app->port_var().get(), QString("8080"));
  QCOMPARE(sandbox.read_config()->at("port"), 8080);
  QCOMPARE(sandbox.read_config()->at("wizard_completed"), true);
  // A bad port does not hold completion back as a bad account does. After the message the setup is
  // marked as done and the server starts on the corrected port.
  QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(8080) > 0, 20000);
  // The check on the next line does not wait, so stopping must have closed the port by the time
  // the call returns.
  app->stop_server_process();
  QVERIFY(!panel_test::accepts_connections(8080));
}

void WizardTest::completion_restarts_a_running_server() {
  PanelSandbox sandbox;
  auto settings = panel_test::SET_UP;
  settings["autostart"] = true;
  sandbox.write_config(settings);
  auto app = sandbox.make_app();
  QVERIFY(app->server_running());
  // Remembered so that the later checks can tell a restarted child from one that was left running.
  const qint64 first = app->server_process()->processId();
  // Waits until the first child really serves, so that completion replaces a working server and
  // not one still starting.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  const int new_port = panel_test::free_port();
  app->show_wizard(5);
  type_into(find<QLineEdit>(*app, "port_entry"), QString::number(new_port), [](const QString&) {});
  app->show_wizard(7);
  click(*app, "complete_button");
  QVERIFY(app->server_running());
  // Both checks are needed: a new process id alone would also pass if a second child had been
  // started beside the first.
  QVERIFY(app->server_process()->processId() != first);
  QVERIFY(!panel_test::process_alive(first));
  QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  QCOMPARE(app->current_icon(), QString("cloud_green.ico"));
  // Compares the picture the window really carries, as the name above could change without the
  // icon being set.
  QVERIFY(panel_test::same_icon(app->windowIcon(), QIcon(":/icons/cloud_green.ico")));
  // The new child runs with what was just saved.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(new_port) > 0, 20000);
  // The old port must be closed as well, since a server still answering there would mean that the
  // earlier child or its settings live on.
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));
}

void WizardTest::wizard_from_the_active_server_asks_first_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("yes: stop and open step 1") << true;
  QTest::newRow("no: nothing changes") << false;
}

void WizardTest::wizard_from_the_active_server_asks_first() {
  QFETCH(bool, yes);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  click(*app, "start_server_button");
  QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  // Taken before the question, because after a yes the process is expected to be gone and could no
  // longer be asked.
  const qint64 pid = app->server_process()->processId();
  BoxCatcher boxes(yes ? QMessageBox::Yes : QMessageBox::No);
  click(*app, "wizard_button");
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Cerrar Servidor para Nueva Configuración"));
  QCOMPARE(boxes.boxes()[0].text,
           QString("Para iniciar el Asistente de Configuración, es necesario detener el servidor "
                   "actual.\n\n¿Deseas detener el servidor e iniciar una nueva configuración "
                   "guiada paso a paso?"));
  if (yes) {
    QVERIFY(!app->server_running());
    QVERIFY(!panel_test::process_alive(pid));
    QCOMPARE(shown_step(*app), 1);
    QCOMPARE(app->current_icon(), QString("cloud.ico"));
  } else {
    QVERIFY(app->server_running());
    // The same process id shows that the server was never interrupted; one stopped and started
    // again would also count as running.
    QCOMPARE(app->server_process()->processId(), pid);
    QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  }
  // Running the wizard again never clears the completed mark.
  QCOMPARE(sandbox.read_config()->at("wizard_completed"), true);
}

void WizardTest::first_start_to_a_signed_in_phone() {
  PanelSandbox sandbox;  // an empty data directory
  auto app = sandbox.make_app();
  app->show();
  QCOMPARE(panel_test::shown_screen(*app), QString("mode_selection_screen"));
  click(*app, "start_wizard_button");
  // The data directory holds no config yet, so these keys must create the account. That differs
  // from a config whose user list is stored as empty, where typing keeps nothing.
  type_into(find<QLineEdit>(*app, "username_entry"), "familia", [](const QString&) {});
  type_into(find<QLineEdit>(*app, "password_entry"), "nube-2026", [](const QString&) {});
  // Four clicks lead from step 1 to step 5, where the port is entered.
  for (int step = 2; step <= 5; ++step) click(*app, "wizard_next_button");
  QCOMPARE(shown_step(*app), 5);
  // No config has named the sandbox port, so it is typed in; the requests below go to that port
  // and would otherwise find no server.
  type_into(find<QLineEdit>(*app, "port_entry"), QString::number(sandbox.port()),
            [](const QString&) {});
  click(*app, "wizard_next_button");
  click(*app, "wizard_next_button");
  QCOMPARE(shown_step(*app), 7);
  QCOMPARE(text_of(*app, "summary_user"), QString("• Usuario principal: familia"));
  BoxCatcher boxes;
  click(*app, "complete_button");
  // A usable account and a port in range bring up no message at all, unlike the tests that expect
  // exactly one box.
  QVERIFY(boxes.boxes().empty());
  QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  const auto accepted = panel_test::sign_in(sandbox.port(), "familia", "nube-2026");
  QCOMPARE(accepted.status, 302);
  QCOMPARE(accepted.location, std::string("/"));
  // Shows that the 302 above was earned by the password: a server redirecting every attempt would
  // pass the earlier checks but not this one.
  QVERIFY(panel_test::sign_in(sandbox.port(), "familia", "otra").status != 302);
  QCOMPARE(sandbox.read_config()->at("wizard_completed"), true);
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
