/*
 * Builds the title, description and controls of the wizard's steps. wizard_step picks the builder
 * for a number, and the builder returns a WizardStep whose controls the caller must put in a
 * layout. Input leaves in two ways: the account fields and the action buttons emit WizardScreen's
 * signals, while the port field and the start-up switches are bound to the variables in
 * WizardValues, the switches also emitting option_toggled. Firewall and sign-in states are drawn
 * once from the values given, so a change in them shows when the step is built again.
 */
#include "panel/screens/wizard_steps.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/screens/explorer_drawing.hpp"
#include "panel/switch_button.hpp"
#include "settings/port.hpp"

namespace panel {
namespace {

// Caption width in pixels for field_row, so that the name and password fields start at the same
// place though their captions differ in length.
constexpr int LABEL_COLUMN = 190;

// Returns the widget and hands its layout back through the reference, so a step can go on adding
// rows and then return the widget as its controls. The widget has no parent until the screen's
// content box takes it.
QWidget* column(QVBoxLayout*& layout, int spacing = 10) {
  auto* widget = new QWidget;
  layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return widget;
}

QHBoxLayout* field_row(QVBoxLayout* parent, const QString& caption, const QString& object_name) {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  QLabel* label = style::label(caption, 14, true, style::HEADING, object_name);
  label->setFixedWidth(LABEL_COLUMN);
  row->addWidget(label);
  // Joined to the parent before the caller adds the field: from then on, addWidget on the row
  // gives the field the column's widget as its parent.
  parent->addLayout(row);
  return row;
}

// An amber note about something the owner has to put right.
QLabel* notice(const QString& text, const QString& object_name) {
  QLabel* label = style::label(text, 12, true, style::ATTENTION, object_name);
  label->setWordWrap(true);
  return label;
}

WizardStep account_step(const WizardValues& values, WizardScreen& screen) {
  QVBoxLayout* layout = nullptr;
  QWidget* controls = column(layout, 12);

  QHBoxLayout* name_row = field_row(layout, "👤 Nombre de Usuario:", "username_caption");
  QLineEdit* name = style::entry("username_entry", 14);
  name->setText(values.username);
  name_row->addWidget(name, 1);

  QHBoxLayout* password_row = field_row(layout, "🔒 Contraseña Web:", "password_caption");
  QLineEdit* password = style::entry("password_entry", 14);
  password->setEchoMode(QLineEdit::Password);
  password->setText(values.password);
  password_row->addWidget(password, 1);
  QCheckBox* show = style::check_box("Mostrar", "show_password_check");
  password_row->addWidget(show);

  // Connected after both fields are filled, since textChanged also fires for setText and would
  // report the starting values as edits. From here on a change of text goes out at once, with no
  // confirm button.
  QObject::connect(name, &QLineEdit::textChanged, &screen, &WizardScreen::username_edited);
  QObject::connect(password, &QLineEdit::textChanged, &screen, &WizardScreen::password_edited);
  QObject::connect(show, &QCheckBox::toggled, password, [password](bool plain) {
    password->setEchoMode(plain ? QLineEdit::Normal : QLineEdit::Password);
  });

  // The fields stay editable and go on emitting in this case. ready_step uses the same flag to
  // choose where its fix button leads.
  if (!values.has_users) {
    layout->addWidget(
        notice("⚠️ Los ajustes no tienen ningún usuario web, así que lo que escribas "
               "aquí no se guardará. Añade uno desde el Modo Avanzado.",
               "no_users_notice"));
  }
  QLabel* tip = style::label(
      "💡 Sugerencia: Puedes cambiar la contraseña en cualquier momento desde el Modo Avanzado.", 11,
      false, style::FAINT, "account_tip");
  QFont italic = tip->font();
  italic.setItalic(true);
  tip->setFont(italic);
  layout->addSpacing(4);
  layout->addWidget(tip);

  return {"🔑 Paso 1: Configura tu Usuario y Contraseña Web",
          {"Para acceder a tus archivos desde la web (móvil, tablet u otro ordenador), necesitas "
           "una cuenta de acceso.",
           "Esto garantiza la seguridad de tus datos y evita que personas no autorizadas entren a "
           "tu nube privada."},
          style::MUTED,
          controls};
}

WizardStep folder_step(const WizardValues& values) {
  const QString& path = values.home_folder;
  return {
      "📁 Paso 2: Tu Carpeta 'Celvara' en Windows",
      {"Se ha creado automáticamente la carpeta compartida en tu usuario de Windows:", "➜ " + path,
       "Está anclada en el panel lateral del Explorador de archivos (Acceso Rápido / Inicio) "
       "con su icono de la nube."},
      style::BODY,
      explorer_drawing(path)};
}

// A switch bound to a start-up flag; every toggle saves.
QWidget* flag_switch(WizardScreen& screen, BoolVar& flag, const QString& caption,
                     const QString& object_name) {
  auto* toggle = new SwitchButton(caption);
  toggle->setObjectName(object_name);
  QFont font = toggle->font();
  font.setPixelSize(14);
  font.setBold(true);
  toggle->setFont(font);
  // option_toggled, connected next, tells neither the flag nor its value: both start-up steps
  // share it, and the receiver has to read the variables.
  bind(flag, toggle);
  // After the binding's own connection, so the save sees the new value.
  QObject::connect(toggle, &QAbstractButton::toggled, &screen, &WizardScreen::option_toggled);
  return toggle;
}

WizardStep autostart_step(const WizardValues& values, WizardScreen& screen) {
  return {"⚡ Paso 3: Auto-arrancar el Servidor",
          {"¿Para qué sirve el Auto-arranque del servidor?", "",
           "• Al activar esta opción, el servidor web se encenderá automáticamente cada vez que "
           "abras la aplicación.",
           "• De este modo, no tendrás que pulsar el botón 'Iniciar Servidor' manualmente cada vez "
           "que abras el programa."},
          style::BODY,
          flag_switch(screen, values.autostart,
                      "Auto-arrancar servidor al abrir la aplicación Celvara", "autostart_switch")};
}

WizardStep start_windows_step(const WizardValues& values, WizardScreen& screen) {
  return {
      "🚀 Paso 4: Arrancar con Windows",
      {"¿Para qué sirve Arrancar con Windows?", "",
       "• Inicia la Celvara automáticamente en segundo plano cuando enciendes tu ordenador.",
       "• Así, tus archivos estarán disponibles para tu teléfono móvil desde el primer segundo "
       "en que enciendes el PC."},
      style::BODY,
      flag_switch(screen, values.start_windows,
                  "Arrancar Celvara automáticamente al encender Windows", "start_windows_switch")};
}

WizardStep port_step(const WizardValues& values) {
  QVBoxLayout* layout = nullptr;
  QWidget* controls = column(layout);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(style::label("Número de Puerto:", 14, true, style::HEADING, "port_caption"));
  QLineEdit* port = style::entry("port_entry", 14, true);
  port->setFixedWidth(110);
  // values is const, but its port member is a reference, so the binding can still change the
  // variable. The step needs no screen because the text goes to the edit state, not out as a
  // signal.
  bind(values.port, port);
  row->addWidget(port);
  // The hint takes its limits from settings, but the description below and the port line of
  // ready_step's summary spell out 1024 and 65535: new limits have to be written there too.
  row->addWidget(style::label(
      QString(" ( Mínimo: %1  |  Máximo: %2 )").arg(settings::MIN_PORT).arg(settings::MAX_PORT), 12,
      true, style::ACCENT, "port_hint"));
  row->addStretch(1);
  layout->addLayout(row);
  return {
      "🔌 Paso 5: Configuración de Puerto de Red",
      {"El puerto es la puerta de comunicación digital por donde se conectan tus dispositivos.", "",
       "📌 RANGO PERMITIDO: Puedes escribir cualquier número entre 1024 (mínimo) y 65535 "
       "(máximo).",
       "",
       "• Puertos 0 al 1023 (Reservados): Utilizados internamente por el sistema operativo "
       "Windows (HTTP, SSH, DNS).",
       "• Puertos 1024 al 65535 (Disponibles): Libres para aplicaciones de usuario. El valor "
       "predeterminado recomendado es 8080."},
      style::BODY,
      controls};
}

WizardStep firewall_step(const WizardValues& values, WizardScreen& screen) {
  // The state as it was when the values were gathered. A click emits firewall_rule_requested and
  // alters neither label nor button here.
  const bool allowed = values.firewall_allowed;
  QVBoxLayout* layout = nullptr;
  QWidget* controls = column(layout, 14);
  layout->addWidget(style::label(
      allowed ? "Estado del Firewall: Permitido ✓" : "Estado del Firewall: Bloqueado ✕", 15, true,
      allowed ? style::SUCCESS : style::DANGER, "firewall_state_label"));
  QPushButton* button = allowed ? style::button("✓ Activar Firewall", style::BORDER, style::BORDER,
                                                13, false, 38, "firewall_button")
                                : style::button("Activar Firewall", style::ATTENTION, "#d97706", 13,
                                                true, 38, "firewall_button");
  // Once allowed there is nothing to ask for: the button stays connected, but a disabled one emits
  // no clicked for mouse or keyboard. Its hover colour equals its normal one to match.
  button->setEnabled(!allowed);
  button->setFixedWidth(220);
  QObject::connect(button, &QPushButton::clicked, &screen, &WizardScreen::firewall_rule_requested);
  layout->addWidget(button);
  return {"🛡️ Paso 6: Permitir en el Cortafuegos (Firewall)",
          {"El Cortafuegos de Windows protege tu equipo bloqueando conexiones entrantes en puertos "
           "desconocidos.",
           "",
           "Para que tu teléfono móvil o tablet puedan conectar a tu nube, es imprescindible "
           "autorizar el puerto en el Firewall."},
          style::BODY,
          controls};
}

WizardStep ready_step(const WizardValues& values, WizardScreen& screen) {
  QVBoxLayout* layout = nullptr;
  QWidget* controls = column(layout, 12);

  QFrame* summary = style::box("summary_box", style::DEEP, nullptr, 0, 8);
  auto* lines = new QVBoxLayout(summary);
  lines->setContentsMargins(18, 14, 18, 14);
  lines->setSpacing(6);
  const bool firewall = values.firewall_allowed;
  // The first of a pair becomes the label's object name, the second its text. Port and auto-start
  // come from the edit state, so the summary shows what the earlier steps left there: a port text
  // of 9000 gives "• Puerto de red: 9000 (Rango válido 1024-65535)".
  const std::pair<QString, QString> rows[] = {
      {"summary_user", "• Usuario principal: " + values.username},
      {"summary_port", "• Puerto de red: " + values.port.get() + " (Rango válido 1024-65535)"},
      {"summary_firewall",
       QString("• Cortafuegos Windows: ") + (firewall ? "Permitido ✓" : "Bloqueado ✕")},
      {"summary_autostart",
       QString("• Auto-arranque: ") + (values.autostart.get() ? "Activado" : "Desactivado")},
  };
  for (const auto& [name, text] : rows) {
    lines->addWidget(style::label(text, 12, false, style::MUTED, name));
  }
  layout->addWidget(summary);

  // A server nobody can sign in to is no use: say why and offer the way to fix it.
  const QString& problem = values.sign_in_problem;
  // The problem has to be a phrase without a final stop, since the note goes on after it with a
  // colon. The warning blocks nothing: the start button below stays enabled.
  if (!problem.isEmpty()) {
    auto* row = new QHBoxLayout;
    QLabel* note = notice("⚠️ " + problem + ": nadie podrá iniciar sesión desde la web.",
                          "account_warning");
    row->addWidget(note, 1);
    // Step 1 can mend the account if there is a user to store it in. Without users its edits are
    // not saved, as its own notice says, so the button leads to the advanced panel, where one can
    // be added.
    const bool users = values.has_users;
    QPushButton* fix =
        style::button(users ? "← Volver al Paso 1" : "Abrir Modo Avanzado", style::ATTENTION,
                      "#d97706", 12, true, 32, "account_fix_button");
    QObject::connect(fix, &QPushButton::clicked, &screen,
                     users ? &WizardScreen::restart_requested : &WizardScreen::advanced_requested);
    row->addWidget(fix);
    layout->addLayout(row);
  }

  QPushButton* start = style::button("🚀 Iniciar Servidor y Ver QR", style::SUCCESS,
                                     style::SUCCESS_HOVER, 15, true, 44, "complete_button");
  QPushButton* restart = style::button("🔄 Reiniciar Asistente", style::SECONDARY, style::BORDER, 13,
                                       false, 38, "restart_wizard_button");
  QObject::connect(start, &QPushButton::clicked, &screen, &WizardScreen::complete_requested);
  QObject::connect(restart, &QPushButton::clicked, &screen, &WizardScreen::restart_requested);
  layout->addSpacing(4);
  layout->addWidget(start);
  layout->addWidget(restart);

  return {
      "🎉 Paso 7: ¡Todo Listo para Iniciar tu Celvara!",
      {"Has completado la configuración inicial.",
       "Al pulsar 'Iniciar Servidor', se encenderá tu Celvara y se mostrarán las direcciones IP "
       "y los códigos QR para conectar tus teléfonos."},
      style::BODY,
      controls};
}

}  // namespace

// Expects 1 to WIZARD_STEPS; a number without a case, 7 among them, gets the last step. To insert
// a step, give it a case, raise WIZARD_STEPS, which the badge, progress bar and next button
// follow, and renumber the titles, which carry their numbers as text. WIZARD_FIREWALL_STEP must
// differ from the other case numbers, or the switch does not compile.
WizardStep wizard_step(int step, const WizardValues& values, WizardScreen& screen) {
  switch (step) {
    case 1:
      return account_step(values, screen);
    case 2:
      return folder_step(values);
    case 3:
      return autostart_step(values, screen);
    case 4:
      return start_windows_step(values, screen);
    case 5:
      return port_step(values);
    case WIZARD_FIREWALL_STEP:
      return firewall_step(values, screen);
    default:
      return ready_step(values, screen);
  }
}

}  // namespace panel
