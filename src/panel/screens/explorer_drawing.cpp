/*
 * Draws a picture of a file explorer from plain labels and boxes: a title strip, an address line,
 * and a side panel next to a content area. explorer_drawing puts the pieces together and returns
 * the frame without a parent, for the caller to place. No signal is connected, so the window
 * controls and the entries are mere text. The folder path is displayed as given, without being
 * looked up on the disk.
 */
#include "panel/screens/explorer_drawing.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

constexpr int SIDE_PANEL_WIDTH = 220;
// Counted from zero: 2 is the third entry of the list in side_panel. Reordering that list means
// changing this number too.
constexpr int PINNED_ITEM = 2;

QWidget* title_bar() {
  QFrame* bar = style::box("explorer_title_bar", style::CARD, nullptr, 0, 0);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(8, 5, 8, 5);
  layout->addWidget(style::label(" 📂 Explorador de archivos de Windows", 12, true, style::BODY,
                                 "explorer_title"));
  layout->addStretch(1);
  layout->addWidget(
      style::label(" 🗕  🗖  ✕ ", 12, false, style::FAINT, "explorer_controls"));
  return bar;
}

QWidget* address_bar(const QString& folder_path) {
  QFrame* bar = style::box("explorer_address_bar", style::DEEP, style::BORDER, 1, 4);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(6, 4, 6, 4);
  QLabel* address = style::label(" 📍 " + folder_path, 12, false, style::MUTED, "explorer_address");
  // A long home path must not widen the fixed window.
  address->setMinimumWidth(40);
  // Ignored takes the text's width out of the layout's reckoning. The label gets the room there
  // is, down to the 40 set above, and a longer path is cut off.
  address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(address);
  return bar;
}

// Entries are named by position, so the first is explorer_item_0. The pinned one gives that name
// to its box, and its two labels add _text and _pin to it.
QWidget* side_panel() {
  QFrame* panel = style::box("explorer_side_panel", style::CARD, nullptr, 0, 0);
  panel->setFixedWidth(SIDE_PANEL_WIDTH);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 10, 8, 10);
  layout->setSpacing(4);
  layout->addWidget(
      style::label("▼ 🏠 Inicio / Acceso rápido", 12, true, style::BODY, "explorer_side_heading"));
  const QStringList items = {"  ⬇️  Descargas", "  📄  Documentos", "  ☁️  Celvara",
                             "  🖼️  Imágenes"};
  for (int index = 0; index < items.size(); ++index) {
    const QString name = QString("explorer_item_%1").arg(index);
    if (index != PINNED_ITEM) {
      layout->addWidget(style::label(items[index], 12, false, style::FAINT, name));
      continue;
    }
    QFrame* pinned = style::box(name, style::PRIMARY_HOVER, nullptr, 0, 4);
    auto* row = new QHBoxLayout(pinned);
    row->setContentsMargins(0, 3, 6, 3);
    row->addWidget(style::label(items[index], 12, true, style::ON_COLOUR, name + "_text"));
    row->addStretch(1);
    row->addWidget(style::label("📌", 12, false, style::ON_COLOUR, name + "_pin"));
    layout->addWidget(pinned);
  }
  layout->addStretch(1);
  return panel;
}

QWidget* content_area() {
  auto* area = new QWidget;
  auto* layout = new QVBoxLayout(area);
  QLabel* hint = style::label("📁 Arrastra o guarda aquí tus archivos para verlos en tu móvil", 12,
                              false, style::SECONDARY, "explorer_hint");
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  return area;
}

}  // namespace

QWidget* explorer_drawing(const QString& folder_path) {
  QFrame* frame = style::box("explorer_drawing", style::DEEP, style::BORDER, 1, 6);
  auto* layout = new QVBoxLayout(frame);
  // Keeps the children, which have fills of their own, from covering the frame's 1 pixel border.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(title_bar());
  auto* address_row = new QWidget;
  auto* address_layout = new QHBoxLayout(address_row);
  address_layout->setContentsMargins(8, 6, 8, 6);
  address_layout->addWidget(address_bar(folder_path));
  layout->addWidget(address_row);
  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  body->addWidget(side_panel());
  // The side panel has a fixed width, so all extra width goes to the content.
  body->addWidget(content_area(), 1);
  layout->addLayout(body, 1);
  frame->setMinimumHeight(230);
  return frame;
}

}  // namespace panel
