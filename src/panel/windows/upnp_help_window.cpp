/*
 * Builds a fixed-size window of Spanish instructions entirely in its constructor and keeps nothing
 * in members of its own. The port and address go into the step text once, so an open window does
 * not follow later changes to them. The steps scroll between a fixed introduction and the button
 * that closes the window.
 */
#include "panel/windows/upnp_help_window.hpp"

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

QString steps_text(int port, const QString& local_address) {
  return QStringList{
      "1. 🌐 Activar UPnP en la Configuración del Router:",
      "   • Ingresa a la web de administración de tu router (ej: http://192.168.1.1 o "
      "http://192.168.0.1).",
      "   • Busca la sección 'UPnP' (en Red, LAN o Avanzado) y asegúrate de que esté 'Activado'.",
      "",
      "2. 🔀 Redirigir el Puerto Manualmente (Port Forwarding):",
      "   • Si UPnP no funciona, ve a 'Mapeo de Puertos / Port Forwarding' en tu router.",
      "   • Añade una nueva regla con estos datos exactos:",
      "     - Puerto Local e Interno: " + QString::number(port),
      "     - IP Destino del PC: " + local_address,
      "     - Protocolo: TCP",
      "",
      "3. 📶 Configuración de Red en Windows:",
      "   • Ve a Configuración de Windows ➜ Red e Internet ➜ Estado ➜ Propiedades.",
      "   • Cambia el perfil de red a 'Red Privada' para permitir la comunicación UPnP en la LAN.",
      "",
      "4. 📞 Conexiones con CG-NAT (Digi, MásMóvil, Pepephone, etc.):",
      "   • Si tu operador usa CG-NAT, tu router carece de IP pública directa. Puedes llamar "
      "gratis a tu operador y solicitar 'Salir de CG-NAT'.",
  }
      .join('\n');
}

}  // namespace

UpnpHelpWindow::UpnpHelpWindow(int port, const QString& local_address, QWidget* parent)
    : QDialog(parent) {
  setObjectName("upnp_help_dialog");
  // Closing also deletes the object, so it has to be created with new, and a plain pointer to it
  // dangles afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("¿Cómo solucionar UPnP Inactivo?");
  setFixedSize(UPNP_HELP_WIDTH, UPNP_HELP_HEIGHT);
  setWindowModality(Qt::ApplicationModal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  QFrame* box = style::box("upnp_help_box", style::CARD, nullptr, 1, 12);
  outer->addWidget(box);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(20, 18, 20, 18);
  layout->setSpacing(12);

  layout->addWidget(style::label("🛠️ Solución de Problemas: UPnP Inactivo", 18, true,
                                 style::HEADING, "upnp_help_title"));
  QLabel* intro = style::label(
      "El estado UPnP Inactivo indica que tu router no permitió redirigir el puerto "
      "automáticamente.\nEsto te impedirá acceder a tu Celvara desde fuera de casa con la IP "
      "Externa.",
      12, false, style::MUTED, "upnp_help_intro");
  intro->setWordWrap(true);
  intro->setMaximumWidth(580);
  intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(intro);

  QFrame* inner = style::box("upnp_help_steps_box", style::DEEP, style::BORDER, 1, 8);
  auto* inner_layout = new QVBoxLayout(inner);
  // One pixel stays free on each side so that the scroll area does not cover the edge of its box.
  inner_layout->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("upnp_help_scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The label follows the width of the viewport, which makes its word wrap work. With the
  // horizontal bar off, wider text would be cut with no way to reach it.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  QLabel* steps =
      style::label(steps_text(port, local_address), 12, false, style::BODY, "upnp_help_steps");
  steps->setWordWrap(true);
  steps->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The inner box is 556 pixels wide inside: the text wraps at 540.
  steps->setContentsMargins(8, 10, 8, 10);
  scroll->setWidget(steps);
  inner_layout->addWidget(scroll);
  // The stretch of 1 gives the steps the height that the title, introduction and button leave
  // over.
  layout->addWidget(inner, 1);

  QPushButton* ok = style::button("Entendido ✓", style::PRIMARY, style::PRIMARY_HOVER, 13, true, 36,
                                  "upnp_help_ok");
  connect(ok, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(ok);
}

}  // namespace panel
