#pragma once
// A plain-text label that acts as a link: a signal on click.
#include <QLabel>
#include <QMouseEvent>

namespace panel {

class ClickableLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace panel
