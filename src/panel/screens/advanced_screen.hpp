#pragma once
// Every setting on one screen: the server state with its start/stop button and the
// security log, the connection addresses, the web users with their folders, and the
// network and start-up options. It says what the owner asked for through its signals;
// App acts on them and hands it anew what later operations refresh.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <vector>

#include "panel/edit_state.hpp"

namespace panel {

class AdvancedScreen : public QWidget {
  Q_OBJECT

 public:
  // running: the server's state as the screen shows it. The port field and the start-up
  // options are bound to the edit state given.
  AdvancedScreen(bool running, TextVar& port, BoolVar& autostart, BoolVar& start_windows,
                 QWidget* parent = nullptr);

  // The address area: the note that there are none while the server is stopped, or the
  // title and the cards (the screen takes them over). Drawn anew each time.
  void show_addresses_off();
  void show_addresses(const std::vector<QWidget*>& cards);
  // The users list, one card per account (the screen takes them over), drawn anew.
  void show_users(const std::vector<QWidget*>& cards);
  // The firewall row: whether the server's port is let through.
  void show_firewall_state(bool allowed);

 signals:
  void simple_mode_requested();
  void security_log_requested();
  void start_stop_requested();
  void add_user_requested();
  void firewall_rule_requested();
  // A start-up option was switched; its variable holds the new value already.
  void option_toggled();

 private:
  QPointer<QWidget> addresses_;
  QPointer<QWidget> users_frame_;
  QPointer<QLabel> firewall_state_;
  QPointer<QPushButton> firewall_button_;
};

}  // namespace panel
