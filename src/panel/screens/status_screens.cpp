/*
 * Builds the screens for a running and for a stopped server from the same parts: a banner, a
 * common column layout and three buttons whose clicks go on as signals. Each is complete once
 * constructed and does not watch the server, so a change of state calls for the other screen. The
 * active one also takes in finished address cards and explains how to connect a phone.
 */
#include "panel/screens/status_screens.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

constexpr int SCREEN_MARGIN = 24;

// The stretch keeps the title at the left and the subtitle at the right. Their object names are
// built from the banner's: online_banner gives online_banner_title and online_banner_subtitle.
QFrame* banner(const QString& name, const char* fill, const char* border, const QString& title,
               const char* title_colour, const QString& subtitle, const char* subtitle_colour) {
  QFrame* frame = style::box(name, fill, border, 1, 10);
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->addWidget(style::label(title, 20, true, title_colour, name + "_title"));
  layout->addStretch(1);
  layout->addWidget(style::label(subtitle, 12, false, subtitle_colour, name + "_subtitle"));
  return frame;
}

// Installs the column on the screen at once, so it is called one time per screen and before
// anything is added. Widgets put into it become children of the screen.
QVBoxLayout* screen_layout(QWidget* screen) {
  auto* layout = new QVBoxLayout(screen);
  layout->setContentsMargins(SCREEN_MARGIN, SCREEN_MARGIN, SCREEN_MARGIN, SCREEN_MARGIN);
  layout->setSpacing(14);
  return layout;
}

// The second step quotes the wording of a button and of an address's name. If those texts change,
// the quotes have to follow, or the guide points to something the owner cannot find.
QFrame* phone_guide() {
  QFrame* guide = style::box("guide_box", style::DEEP, style::BORDER);
  auto* layout = new QVBoxLayout(guide);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->setSpacing(6);
  layout->addWidget(style::label("💡 ¿Cómo conectarte desde tu teléfono móvil o tablet?", 13, true,
                                 style::ATTENTION, "guide_title"));
  for (const char* line :
       {"1. Conecta tu teléfono o tablet a la misma red WiFi que este ordenador.",
        "2. Pulsa en '📱 Código QR' de la 'IP Red Local' y escanéalo con la cámara de tu teléfono.",
        "3. En la página web que se abrirá, ingresa el Usuario y Contraseña configurados."}) {
    layout->addWidget(style::label(line, 12, false, style::BODY));
  }
  return guide;
}

}  // namespace

// Places the cards in the order of the vector; with an empty one the title stands directly above
// the guide. Adding a card makes it a child of the screen, which deletes it, so each call needs
// cards that are not in use elsewhere.
ServerActiveScreen::ServerActiveScreen(const std::vector<QWidget*>& address_cards, QWidget* parent)
    : QWidget(parent) {
  setObjectName("server_active_screen");
  QVBoxLayout* layout = screen_layout(this);
  layout->addWidget(banner("online_banner", "#064e3b", style::SUCCESS,
                           "🟢 SERVIDOR EN LÍNEA Y ACTIVO", "#34d399",
                           "Listo para recibir conexiones", "#a7f3d0"));
  layout->addSpacing(4);
  layout->addWidget(style::label("📱 Direcciones de Conexión & Códigos QR:", 15, true,
                                 style::HEADING, "addresses_title"));
  for (QWidget* card : address_cards) layout->addWidget(card);
  layout->addSpacing(4);
  layout->addWidget(phone_guide());
  // Takes the spare height, which moves the row of buttons to the bottom of the screen.
  layout->addStretch(1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  QPushButton* stop = style::button("⏹️ Detener Servidor", style::DANGER, style::DANGER_HOVER,
                                    14, true, 42, "stop_server_button");
  QPushButton* wizard = style::button("🧙♂️ Iniciar Asistente", style::PRIMARY,
                                      style::PRIMARY_HOVER, 14, true, 42, "wizard_button");
  QPushButton* advanced = style::button("⚙️ Modo Avanzado", style::SECONDARY, style::BORDER, 14,
                                        true, 42, "advanced_button");
  connect(stop, &QPushButton::clicked, this, &ServerActiveScreen::stop_requested);
  connect(wizard, &QPushButton::clicked, this, &ServerActiveScreen::wizard_requested);
  connect(advanced, &QPushButton::clicked, this, &ServerActiveScreen::advanced_requested);
  // The same stretch of 1 shares the width equally among the three buttons, as long as their texts
  // fit. The list's order is their order from left to right.
  for (QPushButton* button : {stop, wizard, advanced}) actions->addWidget(button, 1);
  layout->addLayout(actions);
}

// Has no cards or guide, as there is nothing to connect to while the server is off. The buttons
// stand one below the other, with starting the server first and tallest.
ServerStoppedScreen::ServerStoppedScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("server_stopped_screen");
  QVBoxLayout* layout = screen_layout(this);
  layout->addWidget(banner("offline_banner", "#450a0a", style::DANGER, "🔴 SERVIDOR DETENIDO",
                           "#fca5a5", "El servidor web está apagado", "#fecaca"));
  layout->addSpacing(10);

  QPushButton* start = style::button("🚀 Iniciar Servidor Ahora", style::SUCCESS,
                                     style::SUCCESS_HOVER, 16, true, 45, "start_server_button");
  QPushButton* wizard =
      style::button("🧙♂️ Reejecutar Asistente de Configuración", style::PRIMARY,
                    style::PRIMARY_HOVER, 14, false, 42, "wizard_button");
  QPushButton* advanced =
      style::button("⚙️ Abrir Modo Avanzado (Gestión de Usuarios y Carpetas)",
                    style::SECONDARY, style::BORDER, 14, false, 42, "advanced_button");
  connect(start, &QPushButton::clicked, this, &ServerStoppedScreen::start_requested);
  connect(wizard, &QPushButton::clicked, this, &ServerStoppedScreen::wizard_requested);
  connect(advanced, &QPushButton::clicked, this, &ServerStoppedScreen::advanced_requested);
  // Adding the buttons also gives them their parent, so they are destroyed with the screen.
  for (QPushButton* button : {start, wizard, advanced}) layout->addWidget(button);
  // Here the stretch comes after the buttons, unlike on the active screen, so they stay close
  // under the banner.
  layout->addStretch(1);
}

}  // namespace panel
