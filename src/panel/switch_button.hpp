#pragma once
// An on/off switch with its caption at the right: the wizard's start-up options read
// as settings to turn on or off, which a check box does not say as plainly.
#include <QAbstractButton>

namespace panel {

class SwitchButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SwitchButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace panel
