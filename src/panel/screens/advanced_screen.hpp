#pragma once
// Every setting on one screen: the server state with its start/stop button and the
// security log, the connection addresses, the web users with their folders, and the
// network and start-up options. App redraws the parts that other operations refresh.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace panel {

class App;

class AdvancedScreen : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedScreen(App& app, QWidget* parent = nullptr);

  QWidget* addresses_area() const { return addresses_; }
  QWidget* users_frame() const { return users_frame_; }
  QLabel* firewall_state() const { return firewall_state_; }
  QPushButton* firewall_button() const { return firewall_button_; }

 private:
  QPointer<QWidget> addresses_;
  QPointer<QWidget> users_frame_;
  QPointer<QLabel> firewall_state_;
  QPointer<QPushButton> firewall_button_;
};

}  // namespace panel
