// The connection addresses: one card per address with its link, QR code and copy buttons.
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include "net/addresses.hpp"
#include "panel/app.hpp"
#include "panel/clickable_label.hpp"
#include "panel/screens/advanced_screen.hpp"
#include "panel/style.hpp"

namespace panel {
namespace {

bool public_ip_enabled(const nlohmann::ordered_json& settings) {
  const auto found = settings.find("enable_public_ip");
  return found == settings.end() || !found->is_boolean() || found->get<bool>();
}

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

// The external card's state: the access switched off, a mapping being asked for, in
// place, or refused (with the way to the help).
void fill_upnp_state(App& app, QHBoxLayout* row) {
  if (!public_ip_enabled(app.config())) {
    row->addWidget(style::label(" (Acceso Desactivado)", 11, true, style::MUTED, "upnp_state"));
  } else if (app.upnp_checking()) {
    row->addWidget(style::label("Comprobando...", 11, true, style::MUTED, "upnp_state"));
  } else if (app.upnp_active()) {
    row->addWidget(style::label(" (UPnP Activo)", 11, true, style::SUCCESS, "upnp_state"));
  } else {
    row->addWidget(style::label(" (UPnP Inactivo)", 11, true, style::DANGER, "upnp_state"));
    ClickableLabel* help = link(" [❓ ¿Cómo solucionarlo?]", 11, style::ATTENTION, "upnp_help_link");
    QObject::connect(help, &ClickableLabel::clicked, &app, &App::show_upnp_help_dialog);
    row->addWidget(help);
  }
}

}  // namespace

std::string App::get_local_ip() const {
  return net::get_local_ip(options_.endpoints);
}

std::string App::get_public_ip() const {
  return net::get_public_ip(options_.endpoints);
}

QWidget* App::address_card(int index, const QString& name, const std::string& address, int port,
                           bool external, bool advanced) {
  const QString url = QString::fromStdString(net::address_url(address, port));
  const int text_size = advanced ? 12 : 13;
  QFrame* card = style::box(QString("address_card_%1").arg(index), style::CARD, style::BORDER);
  card->setProperty("url", url);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, advanced ? 6 : 10, 10, advanced ? 6 : 10);
  row->setSpacing(6);
  row->addWidget(style::label(name + ": ", text_size, true, "#e2e8f0", "address_name"));
  ClickableLabel* url_label = link(url, text_size, style::ACCENT, "address_url");
  // An outside answer of any length must not push the buttons out of the fixed window.
  url_label->setMinimumWidth(40);
  connect(url_label, &ClickableLabel::clicked, this, [this, url] { open_url(url); });
  row->addWidget(url_label);

  if (external) {
    // In a box of its own, so the router's answer can redraw just this part.
    auto* state = new QWidget;
    state->setObjectName("upnp_state_area");
    auto* state_row = new QHBoxLayout(state);
    state_row->setContentsMargins(0, 0, 0, 0);
    state_row->setSpacing(6);
    fill_upnp_state(*this, state_row);
    row->addWidget(state);
  }
  row->addStretch(1);

  const int button_height = advanced ? 24 : 30;
  if (external && advanced) {
    const bool enabled = public_ip_enabled(config_);
    QPushButton* toggle =
        enabled ? style::button("🔒 Desactivar IP Externa", style::BORDER, style::SECONDARY, 11,
                                true, button_height, "public_ip_toggle")
                : style::button("🔓 Activar IP Externa", style::SUCCESS, style::SUCCESS_HOVER, 11,
                                true, button_height, "public_ip_toggle");
    toggle->setMinimumWidth(135);  // wider only where the font needs it for the whole text
    style::make_compact(toggle);
    connect(toggle, &QPushButton::clicked, this, &App::toggle_public_ip_access);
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
  // Each button keeps the URL of its own card as it was when the card was drawn.
  connect(qr, &QPushButton::clicked, this, [this, url] { show_qr(url); });
  connect(copy, &QPushButton::clicked, this, [this, url] { copy_to_clipboard(url); });
  row->addWidget(qr);
  row->addWidget(copy);
  return card;
}

void App::render_advanced_ips() {
  QWidget* area = advanced_screen_ != nullptr ? advanced_screen_->addresses_area() : nullptr;
  if (area == nullptr) return;
  style::discard_children(area);
  auto* layout = qobject_cast<QVBoxLayout*>(area->layout());
  if (layout == nullptr) {
    delete area->layout();
    layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  if (!server_running()) {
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
    return;
  }
  layout->addWidget(style::label("📱 Direcciones de Conexión & Códigos QR:", 14, true,
                                 style::HEADING, "addresses_title"),
                    0, Qt::AlignLeft);
  const int port = settings_port();
  const std::string local_ip = get_local_ip();
  const std::string public_ip = get_public_ip();
  const struct {
    const char* name;
    std::string address;
    bool external;
  } entries[] = {{"IP Localhost", net::LOCALHOST, false},
                 {"IP Red Local (WiFi / LAN)", local_ip, false},
                 {"IP Externa", public_ip, true}};
  int index = 0;
  for (const auto& entry : entries) {
    auto* margin = new QWidget;
    auto* margin_layout = new QVBoxLayout(margin);
    margin_layout->setContentsMargins(2, 2, 2, 2);
    margin_layout->addWidget(
        address_card(index++, entry.name, entry.address, port, entry.external, true));
    layout->addWidget(margin);
  }
}

void App::show_upnp_state() {
  if (main_container_ == nullptr) return;
  for (QWidget* area : main_container_->findChildren<QWidget*>("upnp_state_area")) {
    style::discard_children(area);
    fill_upnp_state(*this, qobject_cast<QHBoxLayout*>(area->layout()));
  }
}

void App::copy_to_clipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  QMessageBox box(QMessageBox::Information, "Copiado", "Dirección copiada al portapapeles.",
                  QMessageBox::Ok, this);
  box.setObjectName("copied_box");
  box.exec();
}

void App::open_url(const QString& url) {
  // Tolerant parsing, as a browser's address bar would take the same text.
  const QUrl target(url, QUrl::TolerantMode);
  if (target.isValid()) QDesktopServices::openUrl(target);
}

}  // namespace panel
