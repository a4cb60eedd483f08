/*
 * Builds the settings screen from top to bottom and keeps guarded pointers to the parts that
 * change later. The constructor leaves the address area and the users list empty and the firewall
 * row at its provisional text; the show_ methods fill them in, each replacing what was shown
 * before. Clicks pass straight on as signals, so no server is started and no user edited here. The
 * running flag is read during construction alone: a change of the server's state needs a new
 * screen to be seen.
 */
#include "panel/screens/advanced_screen.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

// The helpers take the screen only to tie their buttons to its signals. The row they return has no
// parent until the constructor adds it to the layout.
QWidget* title_row(AdvancedScreen* screen) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(style::label("Configuración de la Celvara (Modo Avanzado)", 20, true,
                                 style::HEADING, "advanced_title"));
  layout->addStretch(1);
  QPushButton* simple = style::button("Modo Simple ⚙️", style::BORDER, style::SECONDARY, 12,
                                      false, 30, "simple_mode_button");
  QObject::connect(simple, &QPushButton::clicked, screen, &AdvancedScreen::simple_mode_requested);
  layout->addWidget(simple);
  return row;
}

// The button has two faces but one object name and one signal: with running true it offers to
// stop, otherwise to start. The signal does not say which, so the receiver has to know the
// server's state by itself.
QWidget* state_box(AdvancedScreen* screen, bool running) {
  QFrame* box = style::box("state_box", style::CARD, style::BORDER, 1, 8);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(16, 10, 12, 10);
  QLabel* status = style::label(running ? "Estado: En línea 🟢" : "Estado: Apagado 🔴", 15, true,
                                running ? style::SUCCESS : style::DANGER, "status_label");
  layout->addWidget(status);
  layout->addStretch(1);
  QPushButton* log = style::button("Registro de Seguridad", style::BLUE, style::PRIMARY, 12, true,
                                   32, "log_button");
  QPushButton* start = running
                           ? style::button("Detener Servidor", style::DANGER, style::DANGER_HOVER,
                                           12, true, 32, "start_stop_button")
                           : style::button("Iniciar Servidor", style::SUCCESS, style::SUCCESS_HOVER,
                                           12, true, 32, "start_stop_button");
  QObject::connect(log, &QPushButton::clicked, screen, &AdvancedScreen::security_log_requested);
  QObject::connect(start, &QPushButton::clicked, screen, &AdvancedScreen::start_stop_requested);
  layout->addWidget(log);
  layout->addWidget(start);
  return box;
}

QWidget* users_header(AdvancedScreen* screen) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(style::label("👥 Usuarios Web y Carpetas Compartidas:", 15, true, style::HEADING,
                                 "users_title"));
  layout->addStretch(1);
  QPushButton* add = style::button("+ Añadir Usuario", style::PRIMARY, style::PRIMARY_HOVER, 12,
                                   false, 28, "add_user_button");
  QObject::connect(add, &QPushButton::clicked, screen, &AdvancedScreen::add_user_requested);
  layout->addWidget(add);
  return row;
}

// Hands back two widgets: the scroll area, which goes into the screen's layout, and through
// users_frame the inner widget, which show_users fills with cards. The area owns the frame once
// setWidget has run.
QScrollArea* users_area(QWidget*& users_frame) {
  auto* area = new QScrollArea;
  area->setObjectName("users_scroll");
  // Makes the frame follow the width of the viewport and grow in height with its cards. As the
  // horizontal bar is switched off below, a frame wider than the viewport could not be scrolled
  // sideways.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The selector names this area, so the transparent background does not spread to the cards
  // inside it.
  area->setStyleSheet("QScrollArea#users_scroll { background: transparent; }");
  auto* frame = new QWidget;
  frame->setObjectName("users_frame");
  frame->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 6, 0);
  layout->setSpacing(8);
  // The frame already has its layout at this point, which is the order QScrollArea expects.
  area->setWidget(frame);
  area->viewport()->setAutoFillBackground(false);
  style::style_scroll_bars(area);
  users_frame = frame;
  return area;
}

// Ties a check box to its variable and reports each switch. Qt runs the connections of a signal in
// the order they were made, so bind has to stay ahead of connect. option_toggled carries no value
// and does not say which box changed; a receiver reads the variables. toggled also fires when code
// changes the box, not only on a click.
QCheckBox* option_box(AdvancedScreen* screen, BoolVar& flag, const QString& text,
                      const QString& name) {
  QCheckBox* box = style::check_box(text, name);
  bind(flag, box);
  // After the binding's own connection, so the save sees the new value.
  QObject::connect(box, &QCheckBox::toggled, screen, &AdvancedScreen::option_toggled);
  return box;
}

// The variables are held by reference, so the fields are bound to the caller's edit state and not
// to a copy of it; running is a plain copy.
struct NetworkFields {
  bool running;
  TextVar& port;
  BoolVar& autostart;
  BoolVar& start_windows;
};

// Builds two rows. The firewall row's label and button go back through the reference parameters,
// because show_firewall_state changes them later. The port row is left to its bindings and has no
// method that redraws it.
QWidget* network_box(AdvancedScreen* screen, const NetworkFields& fields, QLabel*& firewall_state,
                     QPushButton*& firewall_button) {
  QFrame* box = style::box("network_box", style::CARD, style::BORDER, 1, 8);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 10, 12, 10);
  layout->setSpacing(8);

  auto* firewall = new QWidget;
  firewall->setObjectName("fw_frame");
  auto* firewall_layout = new QHBoxLayout(firewall);
  firewall_layout->setContentsMargins(0, 0, 0, 0);
  // This text stays until the first call of show_firewall_state.
  QLabel* state =
      style::label("Firewall: Comprobando...", 13, true, style::BODY, "fw_status_label");
  QPushButton* add =
      style::button("Activar Firewall", style::ATTENTION, "#d97706", 12, true, 28, "fw_button");
  QObject::connect(add, &QPushButton::clicked, screen, &AdvancedScreen::firewall_rule_requested);
  firewall_layout->addWidget(state);
  firewall_layout->addStretch(1);
  firewall_layout->addWidget(add);
  layout->addWidget(firewall);
  firewall_state = state;
  firewall_button = add;

  auto* port_row = new QWidget;
  port_row->setObjectName("port_container");
  auto* port_layout = new QHBoxLayout(port_row);
  port_layout->setContentsMargins(0, 0, 0, 0);
  port_layout->setSpacing(10);
  port_layout->addWidget(
      style::label("Puerto (1024-65535):", 13, true, style::HEADING, "port_caption"));
  QLineEdit* port = style::entry("port_entry", 13);
  port->setFixedWidth(90);
  bind(fields.port, port);
  // A new port takes effect at the next start, so it is changed only while stopped.
  port->setEnabled(!fields.running);
  port_layout->addWidget(port);
  port_layout->addSpacing(12);
  port_layout->addWidget(
      option_box(screen, fields.autostart, "Auto-arrancar servidor", "autostart_check"));
  port_layout->addWidget(
      option_box(screen, fields.start_windows, "Arrancar con Windows", "start_windows_check"));
  port_layout->addStretch(1);
  layout->addWidget(port_row);
  return box;
}

// The address area's layout, made on the first drawing.
QVBoxLayout* addresses_layout(QWidget* area) {
  // Both address drawings come through here. From the second one on, the existing column is found
  // and reused, since a widget can hold only one layout at a time.
  auto* layout = qobject_cast<QVBoxLayout*>(area->layout());
  if (layout == nullptr) {
    // Reached with no layout, where the delete does nothing, or with one of another kind, which
    // has to go before a new one can be installed.
    delete area->layout();
    layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    // The gaps come from the wrappers in show_addresses: 2 below one card and 2 above the next
    // leave 4 pixels between them.
    layout->setSpacing(0);
  }
  return layout;
}

}  // namespace

// The order of the addWidget calls is the order on the screen. The address area is added empty to
// hold its place between the state box and the users.
AdvancedScreen::AdvancedScreen(bool running, TextVar& port, BoolVar& autostart,
                               BoolVar& start_windows, QWidget* parent)
    : QWidget(parent) {
  setObjectName("advanced_screen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 14, 20, 12);
  layout->setSpacing(8);
  layout->addWidget(title_row(this));
  layout->addWidget(state_box(this, running));

  auto* addresses = new QWidget;
  addresses->setObjectName("adv_ip_container");
  layout->addWidget(addresses);
  addresses_ = addresses;

  layout->addWidget(users_header(this));
  // A QPointer cannot be bound to the helper's QWidget*& parameter, so a plain pointer receives
  // the frame and is then stored in the guarded member. The firewall widgets below go the same
  // way.
  QWidget* users_frame = nullptr;
  // The only item here with a stretch factor: extra window height goes to the users list, while
  // the other rows keep theirs.
  layout->addWidget(users_area(users_frame), 1);
  users_frame_ = users_frame;
  layout->addWidget(style::label("⚙️ Ajustes de Red, Cortafuegos y Sistema:", 15, true,
                                 style::HEADING, "network_title"));
  QLabel* firewall_state = nullptr;
  QPushButton* firewall_button = nullptr;
  layout->addWidget(network_box(this, {running, port, autostart, start_windows}, firewall_state,
                                firewall_button));
  firewall_state_ = firewall_state;
  firewall_button_ = firewall_button;
}

// Replaces whatever the area showed with a single note. The guarded pointer becomes null when the
// area is destroyed, and a late call then does nothing.
void AdvancedScreen::show_addresses_off() {
  if (addresses_ == nullptr) return;
  style::discard_children(addresses_);
  QVBoxLayout* layout = addresses_layout(addresses_);
  QFrame* off = style::box("addresses_off_box", "#450a0a", style::DANGER, 1, 8);
  auto* off_layout = new QVBoxLayout(off);
  off_layout->setContentsMargins(14, 10, 14, 10);
  QLabel* text = style::label(
      "🔴 Servidor Apagado — Inicia el servidor para habilitar las direcciones IP y códigos QR "
      "de conexión.",
      12, false, "#fca5a5", "addresses_off_text");
  text->setWordWrap(true);
  off_layout->addWidget(text);
  layout->addWidget(off);
}

// Draws the title and then the cards in the order given; an empty list leaves the title alone.
// Adding a card to its wrapper makes it part of the screen's widget tree, which deletes it, so the
// caller must not delete it or use it in a second place.
void AdvancedScreen::show_addresses(const std::vector<QWidget*>& cards) {
  if (addresses_ == nullptr) return;
  style::discard_children(addresses_);
  QVBoxLayout* layout = addresses_layout(addresses_);
  layout->addWidget(style::label("📱 Direcciones de Conexión & Códigos QR:", 14, true,
                                 style::HEADING, "addresses_title"),
                    0, Qt::AlignLeft);
  for (QWidget* card : cards) {
    auto* margin = new QWidget;
    auto* margin_layout = new QVBoxLayout(margin);
    margin_layout->setContentsMargins(2, 2, 2, 2);
    margin_layout->addWidget(card);
    layout->addWidget(margin);
  }
}

// Rebuilds the list in the order given; with no cards only the stretch remains. The frame got its
// layout in users_area, so unlike the address area it needs none made here.
void AdvancedScreen::show_users(const std::vector<QWidget*>& cards) {
  if (users_frame_ == nullptr) return;
  style::discard_children(users_frame_);
  // takeAt hands over the layout's item, and deleting that does not delete a widget. A stretch is
  // an item without a widget, so left in place it would push the new cards down, with one more
  // added at each drawing.
  QLayout* layout = users_frame_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) delete item;  // the old stretch
  for (QWidget* card : cards) layout->addWidget(card);
  // Takes the height the cards leave free, so that a short list stays at the top. The cast holds
  // because users_area installs a QVBoxLayout, and a plain QLayout offers no addStretch.
  static_cast<QBoxLayout*>(layout)->addStretch(1);
  // Laid out now, so the scroll area shows the new list without waiting for the loop.
  layout->activate();
}

// Sets texts, colours and the enabled state anew on both widgets each time, so it can be called
// repeatedly and in either direction. With allowed true the button is ticked, muted and disabled,
// as there is nothing left to ask for; with false it can be pressed again.
void AdvancedScreen::show_firewall_state(bool allowed) {
  if (firewall_state_ == nullptr || firewall_button_ == nullptr) return;
  firewall_state_->setText(allowed ? "Firewall: Permitido ✓" : "Firewall: Bloqueado ✕");
  // This replaces the label's whole style sheet, so the transparent background has to be given
  // again with the colour.
  firewall_state_->setStyleSheet(QString("QLabel { color: %1; background: transparent; }")
                                     .arg(allowed ? style::SUCCESS : style::DANGER));
  firewall_button_->setText(allowed ? "✓ Activar Firewall" : "Activar Firewall");
  firewall_button_->setEnabled(!allowed);
  style::set_button_colours(firewall_button_, allowed ? style::BORDER : style::ATTENTION,
                            allowed ? style::BORDER : "#d97706",
                            allowed ? style::MUTED : style::ON_COLOUR);
}

}  // namespace panel
