#pragma once
// The first screen while the setup has not been completed: the recommended wizard or
// the advanced panel.
#include <QWidget>

namespace panel {

class ModeSelectionScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ModeSelectionScreen(QWidget* parent = nullptr);

 signals:
  void wizard_chosen();
  void advanced_chosen();
};

}  // namespace panel
