// The everyday screens once set up: server active (addresses, QR codes) and server stopped.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "net/addresses.hpp"
#include "panel/app.hpp"
#include "panel/style.hpp"

namespace panel {
namespace {

constexpr int SCREEN_MARGIN = 24;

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

QVBoxLayout* screen_layout(QWidget* screen) {
  auto* layout = new QVBoxLayout(screen);
  layout->setContentsMargins(SCREEN_MARGIN, SCREEN_MARGIN, SCREEN_MARGIN, SCREEN_MARGIN);
  layout->setSpacing(14);
  return layout;
}

}  // namespace

bool App::active_screen_shown() const {
  return main_container != nullptr &&
         main_container->findChild<QWidget*>("server_active_screen", Qt::FindDirectChildrenOnly) !=
             nullptr;
}

void App::show_server_active() {
  QWidget* screen = begin_screen("server_active_screen");
  QVBoxLayout* layout = screen_layout(screen);
  layout->addWidget(banner("online_banner", "#064e3b", style::SUCCESS,
                           "🟢 SERVIDOR EN LÍNEA Y ACTIVO", "#34d399",
                           "Listo para recibir conexiones", "#a7f3d0"));

  const int port = settings_port();
  const std::string local_ip = get_local_ip();
  const std::string public_ip = get_public_ip();

  layout->addSpacing(4);
  layout->addWidget(style::label("📱 Direcciones de Conexión & Códigos QR:", 15, true,
                                 style::HEADING, "addresses_title"));
  layout->addWidget(address_card(0, "IP Localhost", net::LOCALHOST, port, false, false));
  layout->addWidget(address_card(1, "IP Red Local (WiFi / LAN)", local_ip, port, false, false));
  layout->addWidget(address_card(2, "IP Externa", public_ip, port, true, false));

  QFrame* guide = style::box("guide_box", style::DEEP, style::BORDER);
  auto* guide_layout = new QVBoxLayout(guide);
  guide_layout->setContentsMargins(18, 14, 18, 14);
  guide_layout->setSpacing(6);
  guide_layout->addWidget(style::label("💡 ¿Cómo conectarte desde tu teléfono móvil o tablet?", 13,
                                       true, style::ATTENTION, "guide_title"));
  for (const char* line :
       {"1. Conecta tu teléfono o tablet a la misma red WiFi que este ordenador.",
        "2. Pulsa en '📱 Código QR' de la 'IP Red Local' y escanéalo con la cámara de tu teléfono.",
        "3. En la página web que se abrirá, ingresa el Usuario y Contraseña configurados."}) {
    guide_layout->addWidget(style::label(line, 12, false, style::BODY));
  }
  layout->addSpacing(4);
  layout->addWidget(guide);
  layout->addStretch(1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  QPushButton* stop = style::button("⏹️ Detener Servidor", style::DANGER, style::DANGER_HOVER,
                                    14, true, 42, "stop_server_button");
  QPushButton* wizard = style::button("🧙♂️ Iniciar Asistente", style::PRIMARY,
                                      style::PRIMARY_HOVER, 14, true, 42, "wizard_button");
  QPushButton* advanced = style::button("⚙️ Modo Avanzado", style::SECONDARY, style::BORDER, 14,
                                        true, 42, "advanced_button");
  connect(stop, &QPushButton::clicked, this, &App::stop_server_and_show_options);
  connect(wizard, &QPushButton::clicked, this, &App::start_wizard_from_active_server);
  connect(advanced, &QPushButton::clicked, this, &App::show_advanced_mode);
  for (QPushButton* button : {stop, wizard, advanced}) actions->addWidget(button, 1);
  layout->addLayout(actions);
}

void App::show_server_stopped_options() {
  QWidget* screen = begin_screen("server_stopped_screen");
  QVBoxLayout* layout = screen_layout(screen);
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
  connect(start, &QPushButton::clicked, this, &App::complete_wizard_and_start);
  connect(wizard, &QPushButton::clicked, this, [this] { show_wizard(1); });
  connect(advanced, &QPushButton::clicked, this, &App::show_advanced_mode);
  for (QPushButton* button : {start, wizard, advanced}) layout->addWidget(button);
  layout->addStretch(1);
}

}  // namespace panel
