/*
 * Builds one card with a title, a wrapped notice and a single button, all in the constructor.
 * Nothing is kept in a member, because the card does not change afterwards. A click on the button
 * goes on as back_requested, so whoever holds the screen decides where back leads.
 */
#include "panel/screens/advanced_pending_screen.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {

AdvancedPendingScreen::AdvancedPendingScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("advanced_pending_screen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 36, 40, 24);
  layout->setSpacing(14);
  QFrame* card = style::box("advanced_pending_card", style::CARD, style::BORDER, 1, 12);
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(28, 24, 28, 24);
  card_layout->setSpacing(10);
  card_layout->addWidget(
      style::label("⚙️ Modo Avanzado", 22, true, "#e2e8f0", "advanced_pending_title"));
  QLabel* text = style::label(
      "El panel avanzado (usuarios, carpetas compartidas, puerto y registro de seguridad) "
      "todavía no está disponible en esta versión.\n\n"
      "Lo que hayas guardado en el asistente sigue guardado. Vuelve atrás para continuar.",
      13, false, style::BODY, "advanced_pending_text");
  // Without wrapping, the longest paragraph would set the label's minimum width, and with it that
  // of the card.
  text->setWordWrap(true);
  card_layout->addWidget(text);
  auto* actions = new QHBoxLayout;
  QPushButton* back = style::button("← Volver", style::PRIMARY, style::PRIMARY_HOVER, 14, true, 40,
                                    "advanced_back_button");
  actions->addWidget(back);
  actions->addStretch(1);
  card_layout->addSpacing(6);
  card_layout->addLayout(actions);
  layout->addWidget(card);
  // Takes the spare height, so the card stays at the top.
  layout->addStretch(1);
  connect(back, &QPushButton::clicked, this, &AdvancedPendingScreen::back_requested);
}

}  // namespace panel
