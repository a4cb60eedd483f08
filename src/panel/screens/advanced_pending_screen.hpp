#pragma once
// Where "Modo Avanzado" leads until the advanced panel is built: it says so plainly and
// offers the way back, instead of a button that does nothing.
#include <QWidget>

namespace panel {

class AdvancedPendingScreen : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedPendingScreen(QWidget* parent = nullptr);

 signals:
  void back_requested();
};

}  // namespace panel
