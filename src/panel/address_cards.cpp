// The connection addresses: a card per address (screens/address_card.cpp) with its link,
// QR code and copy buttons, on the active screen and in the advanced panel.
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "net/addresses.hpp"
#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/screens/address_card.hpp"
#include "panel/screens/advanced_screen.hpp"
#include "settings/settings_view.hpp"

namespace panel {

std::string App::get_local_ip() const {
  return net::get_local_ip(options_.endpoints);
}

std::string App::get_public_ip() const {
  return net::get_public_ip(options_.endpoints);
}

// The order decides: the setting being off hides any router state, and a check in progress hides
// the previous result. With both flags still false, as before a first mapping, the answer is
// refused.
ExternalState App::external_state() const {
  if (!settings::SettingsView(config_).public_ip_enabled()) return ExternalState::access_off;
  if (upnp_checking_) return ExternalState::checking;
  return upnp_active_ ? ExternalState::mapped : ExternalState::refused;
}

// The card is created without a parent, so the caller must pass it to something that takes
// ownership. Its connections end by themselves when the card or the window is destroyed.
QWidget* App::address_card(int index, const QString& name, const std::string& address, int port,
                           bool external, bool advanced) {
  auto* card = new AddressCard(index, name, QString::fromStdString(net::address_url(address, port)),
                               external, advanced, external_state());
  connect(card, &AddressCard::open_requested, this, &App::open_url);
  connect(card, &AddressCard::qr_requested, this, &App::show_qr);
  connect(card, &AddressCard::copy_requested, this, &App::copy_to_clipboard);
  connect(card, &AddressCard::public_ip_toggle_requested, this, &App::toggle_public_ip_access);
  connect(card, &AddressCard::upnp_help_requested, this, &App::show_upnp_help_dialog);
  return card;
}

void App::render_advanced_ips() {
  // clear_container resets this pointer, so a refresh that comes after the advanced panel has been
  // left does nothing.
  if (advanced_screen_ == nullptr) return;
  // Returns before the address lookups, which are of no use while no server is listening.
  if (!server_running()) {
    advanced_screen_->show_addresses_off();
    return;
  }
  const int port = settings_port();
  const std::string local_ip = get_local_ip();
  const std::string public_ip = get_public_ip();
  // The last two arguments are external and advanced: all three cards are advanced ones, and only
  // the third is external.
  advanced_screen_->show_addresses(
      {address_card(0, "IP Localhost", net::LOCALHOST, port, false, true),
       address_card(1, "IP Red Local (WiFi / LAN)", local_ip, port, false, true),
       address_card(2, "IP Externa", public_ip, port, true, true)});
}

// Updates the existing cards in place, without rebuilding the screen. findChildren searches every
// level below the container, so cards are found on whichever screen holds them, and a screen
// without cards is left alone.
void App::show_upnp_state() {
  if (main_container_ == nullptr) return;
  // Read once, so every card is given the same state.
  const ExternalState state = external_state();
  for (AddressCard* card : main_container_->findChildren<AddressCard*>()) {
    card->show_external_state(state);
  }
}

void App::copy_to_clipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  dialogs::show_info(this, "Copiado", "Dirección copiada al portapapeles.",
                     {.object_name = "copied_box"});
}

void App::open_url(const QString& url) {
  // Tolerant parsing, as a browser's address bar would take the same text.
  const QUrl target(url, QUrl::TolerantMode);
  // Text that gives no valid URL opens nothing; the rest goes to the desktop's handler for its
  // scheme.
  if (target.isValid()) QDesktopServices::openUrl(target);
}

}  // namespace panel
