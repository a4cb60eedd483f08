#pragma once
// Every setting on one screen: the server state with its start/stop button and the
// security log, the connection addresses, the web users with their folders, and the
// network and start-up options. The parts other operations refresh are handed to App's
// fields as they are built.
#include <QWidget>

namespace panel {

class App;

class AdvancedScreen : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedScreen(App& app, QWidget* parent = nullptr);
};

}  // namespace panel
