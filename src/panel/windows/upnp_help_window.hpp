#pragma once
// What to do when the router did not accept the mapping: the help window behind the
// external card's " [❓ ¿Cómo solucionarlo?]" link.
#include <QDialog>
#include <QString>

namespace panel {

inline constexpr int UPNP_HELP_WIDTH = 640;
inline constexpr int UPNP_HELP_HEIGHT = 530;

class UpnpHelpWindow : public QDialog {
  Q_OBJECT

 public:
  // The steps name the server's port and this PC's address on the LAN.
  UpnpHelpWindow(int port, const QString& local_address, QWidget* parent = nullptr);
};

}  // namespace panel
