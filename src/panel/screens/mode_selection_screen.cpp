/*
 * Offers two ways to go on, as two cards of the same build, one above the other. The constructor
 * creates each button, passes it to mode_card with the card's texts and colours, and forwards its
 * click as wizard_chosen or advanced_chosen. The screen does not switch pages or remember the
 * choice; the receiver of the signals does what follows.
 */
#include "panel/screens/mode_selection_screen.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

// Filled by position in the constructor, so the order of the fields has to match both lists there.
// badge_colour and badge_fill share a type, and swapping them would still compile. The const char*
// fields store a pointer and not the text, which must therefore outlive the mode_card call, as a
// literal does.
struct Card {
  QString name;
  const char* border;
  int border_width;
  QString title;
  const char* title_colour;
  QString badge;
  const char* badge_colour;
  const char* badge_fill;
  QStringList lines;
  const char* line_colour;
};

// Lays out heading, lines and button from top to bottom. The button becomes a child of the card
// once its row joins the card's layout, so the card deletes it. Object names grow from card.name:
// wizard_card gives wizard_card_title and wizard_card_badge.
QFrame* mode_card(const Card& card, QPushButton* action) {
  QFrame* frame = style::box(card.name, style::CARD, card.border, card.border_width, 12);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(8);
  auto* heading = new QHBoxLayout;
  heading->addWidget(style::label(card.title, 19, true, card.title_colour, card.name + "_title"));
  heading->addStretch(1);
  heading->addWidget(
      style::badge(card.badge, 11, card.badge_colour, card.badge_fill, card.name + "_badge"));
  layout->addLayout(heading);
  layout->addSpacing(4);
  // One label for each line, so a card can have any number of them, even none.
  for (const QString& line : card.lines) {
    layout->addWidget(style::label(line, 13, false, card.line_colour));
  }
  layout->addSpacing(6);
  auto* actions = new QHBoxLayout;
  // Comes before the button and so pushes it to the right edge.
  actions->addStretch(1);
  actions->addWidget(action);
  layout->addLayout(actions);
  return frame;
}

}  // namespace

ModeSelectionScreen::ModeSelectionScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("mode_selection_screen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 36, 40, 24);
  layout->setSpacing(10);

  QLabel* heading = style::label("☁️ Celvara", 28, true, style::HEADING, "mode_heading");
  // The label spans the whole column, so it is the text inside it that needs centring.
  heading->setAlignment(Qt::AlignCenter);
  QLabel* tagline =
      style::label("Tu servidor privado de archivos para el hogar y tus dispositivos móviles", 14,
                   false, style::MUTED, "mode_tagline");
  tagline->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  layout->addWidget(tagline);
  layout->addSpacing(22);

  QPushButton* wizard = style::button("Iniciar Asistente (2 min) →", style::PRIMARY,
                                      style::PRIMARY_HOVER, 15, true, 42, "start_wizard_button");
  // The recommended card stands out by its border, 2 wide against 1 on the other card, and by its
  // taller button, 42 against 38.
  layout->addWidget(mode_card({"wizard_card",
                               style::BLUE,
                               2,
                               "🧙♂️ Asistente de Configuración",
                               style::ACCENT,
                               " RECOMENDADO ",
                               style::ON_COLOUR,
                               style::PRIMARY_HOVER,
                               {"✓ Configura tu usuario y contraseña de acceso en 1 minuto.",
                                "✓ Localiza tu carpeta 'Celvara' anclada en Windows.",
                                "✓ Configura el encendido automático y los permisos del Firewall."},
                               style::BODY},
                              wizard));
  layout->addSpacing(14);

  QPushButton* advanced = style::button("Entrar al Modo Avanzado", style::SECONDARY, style::BORDER,
                                        13, false, 38, "enter_advanced_button");
  layout->addWidget(
      mode_card({"advanced_card",
                 style::BORDER,
                 1,
                 "⚙️ Modo Avanzado",
                 "#e2e8f0",
                 " PANEL COMPLETO ",
                 style::MUTED,
                 style::BORDER,
                 {"✓ Gestiona múltiples usuarios y contraseñas web.",
                  "✓ Añade y quita carpetas compartidas con permisos individuales de subida.",
                  "✓ Revisa las direcciones de conexión, QR y registros de seguridad."},
                 style::MUTED},
                advanced));
  layout->addStretch(1);

  // Connected here because mode_card knows nothing of the screen. Both pointers are still valid,
  // as the cards only took the buttons in.
  connect(wizard, &QPushButton::clicked, this, &ModeSelectionScreen::wizard_chosen);
  connect(advanced, &QPushButton::clicked, this, &ModeSelectionScreen::advanced_chosen);
}

}  // namespace panel
