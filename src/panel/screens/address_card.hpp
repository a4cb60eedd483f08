#pragma once
// One connection address: its name, its link, and the QR code and copy buttons. The
// external address also shows what the router made of the mapping, and in the advanced
// panel the switch of the external access.
#include <QFrame>
#include <QPointer>
#include <QString>

namespace panel {

// The external card's state: the access switched off, a mapping being asked for, in
// place, or refused (with the way to the help).
enum class ExternalState { access_off, checking, mapped, refused };

class AddressCard : public QFrame {
  Q_OBJECT

 public:
  // index: the card's place (address_card_0, _1, _2). advanced: the smaller card of the
  // advanced panel. state: only for the external card.
  AddressCard(int index, const QString& name, const QString& url, bool external, bool advanced,
              ExternalState state, QWidget* parent = nullptr);

  // Redraws the external card's state alone; nothing on another card.
  void show_external_state(ExternalState state);

 signals:
  // Each with the URL of this card as it was when the card was drawn.
  void open_requested(const QString& url);
  void qr_requested(const QString& url);
  void copy_requested(const QString& url);
  void public_ip_toggle_requested();
  void upnp_help_requested();

 private:
  QPointer<QWidget> state_area_;
};

}  // namespace panel
