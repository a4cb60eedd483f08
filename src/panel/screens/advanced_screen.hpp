#pragma once
// Every setting on one screen: the server state with its start/stop button and the
// security log, the connection addresses, the web users with their folders, and the
// network and start-up options. App hands it anew what later operations refresh.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace panel {

class App;

class AdvancedScreen : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedScreen(App& app, QWidget* parent = nullptr);

  // The address area: the note that there are none while the server is stopped, or the
  // title and the cards (the screen takes them over). Drawn anew each time.
  void show_addresses_off();
  void show_addresses(const std::vector<QWidget*>& cards);
  // The users list, one card per account (the screen takes them over), drawn anew.
  void show_users(const std::vector<QWidget*>& cards);
  // The firewall row: whether the server's port is let through.
  void show_firewall_state(bool allowed);

 private:
  QPointer<QWidget> addresses_;
  QPointer<QWidget> users_frame_;
  QPointer<QLabel> firewall_state_;
  QPointer<QPushButton> firewall_button_;
};

}  // namespace panel
