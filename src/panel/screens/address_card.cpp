/*
 * Builds the row for one server address: its name, the address as a link, and buttons for the QR
 * code and copying. An external address also gets a router state and, in the advanced panel, a
 * button that switches external access. The card carries out none of these actions itself: clicks
 * leave it as signals, with the address where the receiver needs it. The constructor lays the row
 * out once, and later changes of state go through show_external_state, which redraws only its own
 * area.
 */
#include "panel/screens/address_card.hpp"

#include <QHBoxLayout>

#include "panel/clickable_label.hpp"
#include "panel/style.hpp"

namespace panel {
namespace {

// The label starts without a parent; the layout it is added to hands it to the widget that owns
// that layout, which then deletes it.
ClickableLabel* link(const QString& text, int pixel_size, const char* colour,
                     const QString& object_name) {
  auto* label = new ClickableLabel(text);
  label->setObjectName(object_name);
  label->setTextFormat(Qt::PlainText);  // the text may come from an outside service
  QFont font;
  font.setPixelSize(pixel_size);
  font.setBold(true);
  font.setUnderline(true);
  label->setFont(font);
  label->setCursor(Qt::PointingHandCursor);
  label->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(colour));
  return label;
}

}  // namespace

AddressCard::AddressCard(int index, const QString& name, const QString& url, bool external,
                         bool advanced, ExternalState state, QWidget* parent)
    : QFrame(parent) {
  const int text_size = advanced ? 12 : 13;
  style::make_box(this, QString("address_card_%1").arg(index), style::CARD, style::BORDER, 1, 8);
  setProperty("url", url);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, advanced ? 6 : 10, 10, advanced ? 6 : 10);
  row->setSpacing(6);
  row->addWidget(style::label(name + ": ", text_size, true, "#e2e8f0", "address_name"));
  ClickableLabel* url_label = link(url, text_size, style::ACCENT, "address_url");
  // An outside answer of any length must not push the buttons out of the fixed window.
  url_label->setMinimumWidth(40);
  // The address is captured by value because the constructor's reference may be gone by the time
  // of a click.
  connect(url_label, &ClickableLabel::clicked, this, [this, url] { emit open_requested(url); });
  row->addWidget(url_label);

  if (external) {
    // In a box of its own, so the router's answer can redraw just this part.
    state_area_ = new QWidget;
    state_area_->setObjectName("upnp_state_area");
    auto* state_row = new QHBoxLayout(state_area_);
    state_row->setContentsMargins(0, 0, 0, 0);
    state_row->setSpacing(6);
    // Comes after the layout is made, since the method fetches it from state_area_ to add its
    // labels.
    show_external_state(state);
    row->addWidget(state_area_);
  }
  // Takes up the spare width, which keeps the buttons at the right edge.
  row->addStretch(1);

  // Buttons and margins together need 24 + 6 + 6 = 36 px in the advanced panel and 30 + 10 + 10 =
  // 50 px elsewhere.
  const int button_height = advanced ? 24 : 30;
  if (external && advanced) {
    // Only access_off counts as off: while the router is being checked, or after it refused, the
    // button still offers to deactivate. The choice is made once, here; show_external_state does
    // not touch this button.
    const bool enabled = state != ExternalState::access_off;
    QPushButton* toggle =
        enabled ? style::button("🔒 Desactivar IP Externa", style::BORDER, style::SECONDARY, 11,
                                true, button_height, "public_ip_toggle")
                : style::button("🔓 Activar IP Externa", style::SUCCESS, style::SUCCESS_HOVER, 11,
                                true, button_height, "public_ip_toggle");
    toggle->setMinimumWidth(135);  // wider only where the font needs it for the whole text
    style::make_compact(toggle);
    connect(toggle, &QPushButton::clicked, this, &AddressCard::public_ip_toggle_requested);
    row->addWidget(toggle);
  }
  QPushButton* qr = style::button("📱 Código QR", style::PRIMARY, style::PRIMARY_HOVER,
                                  advanced ? 11 : 12, false, button_height, "qr_button");
  QPushButton* copy = style::button("📋 Copiar", style::SECONDARY, style::BORDER, advanced ? 11 : 12,
                                    false, button_height, "copy_button");
  if (advanced) {
    qr->setFixedWidth(95);
    copy->setFixedWidth(60);
    style::make_compact(qr);
    style::make_compact(copy);
  }
  connect(qr, &QPushButton::clicked, this, [this, url] { emit qr_requested(url); });
  connect(copy, &QPushButton::clicked, this, [this, url] { emit copy_requested(url); });
  row->addWidget(qr);
  row->addWidget(copy);
}

// Discards the old labels before adding the new ones, so repeated answers replace each other
// instead of piling up. A card built for an address that is not external gets no state area, and
// the call then returns early.
void AddressCard::show_external_state(ExternalState state) {
  if (state_area_ == nullptr) return;
  style::discard_children(state_area_);
  auto* row = qobject_cast<QHBoxLayout*>(state_area_->layout());
  switch (state) {
    case ExternalState::access_off:
      row->addWidget(style::label(" (Acceso Desactivado)", 11, true, style::MUTED, "upnp_state"));
      break;
    case ExternalState::checking:
      row->addWidget(style::label("Comprobando...", 11, true, style::MUTED, "upnp_state"));
      break;
    case ExternalState::mapped:
      row->addWidget(style::label(" (UPnP Activo)", 11, true, style::SUCCESS, "upnp_state"));
      break;
    // The one state that adds a second widget, the help link; the next redraw discards it, and its
    // connection ends with it.
    case ExternalState::refused: {
      row->addWidget(style::label(" (UPnP Inactivo)", 11, true, style::DANGER, "upnp_state"));
      ClickableLabel* help =
          link(" [❓ ¿Cómo solucionarlo?]", 11, style::ATTENTION, "upnp_help_link");
      connect(help, &ClickableLabel::clicked, this, &AddressCard::upnp_help_requested);
      row->addWidget(help);
      break;
    }
  }
}

}  // namespace panel
