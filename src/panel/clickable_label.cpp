#include "panel/clickable_label.hpp"

namespace panel {

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A press that slides off the label before release is no click, as with buttons.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}

}  // namespace panel
