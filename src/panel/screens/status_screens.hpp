#pragma once
// The everyday screens once set up: the server active, with its connection addresses and
// how to use them from a phone, and the server stopped, with the way to start it again.
#include <QWidget>
#include <vector>

namespace panel {

class ServerActiveScreen : public QWidget {
  Q_OBJECT

 public:
  // The address cards in the order shown; the screen takes them over.
  explicit ServerActiveScreen(const std::vector<QWidget*>& address_cards,
                              QWidget* parent = nullptr);

 signals:
  void stop_requested();
  void wizard_requested();
  void advanced_requested();
};

class ServerStoppedScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ServerStoppedScreen(QWidget* parent = nullptr);

 signals:
  void start_requested();
  void wizard_requested();
  void advanced_requested();
};

}  // namespace panel
