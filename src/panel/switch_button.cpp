/*
 * Draws an on/off switch and its caption by hand, while QAbstractButton keeps the checked state
 * and handles mouse and keyboard. The size hint and the painting work from the same track and gap
 * constants, so a change to one of these reaches both.
 */
#include "panel/switch_button.hpp"

#include <QPainter>

#include "panel/style.hpp"

namespace panel {
namespace {

constexpr int TRACK_WIDTH = 44;
constexpr int TRACK_HEIGHT = 24;
constexpr int KNOB_MARGIN = 3;
constexpr int CAPTION_GAP = 12;

}  // namespace

SwitchButton::SwitchButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
}

QSize SwitchButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // At least 28 pixels high, 24 for the track and 4 spare; a font taller than the track raises it.
  return {TRACK_WIDTH + CAPTION_GAP + metrics.horizontalAdvance(text()) + 2,
          qMax(TRACK_HEIGHT, metrics.height()) + 4};
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Starts at x 1, leaving a pixel for the focus ring drawn outside the track.
  const QRectF track(1, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
  const char* fill = isChecked() ? style::SUCCESS : style::SECONDARY;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(isEnabled() ? fill : style::BORDER));
  painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);

  const qreal knob = TRACK_HEIGHT - 2 * KNOB_MARGIN;
  // The knob is 24 - 2 * 3 = 18 wide. Off, it starts at 1 + 3 = 4; on, at 45 - 3 - 18 = 24.
  const qreal knob_x =
      isChecked() ? track.right() - KNOB_MARGIN - knob : track.left() + KNOB_MARGIN;
  painter.setBrush(QColor(style::ON_COLOUR));
  painter.drawEllipse(QRectF(knob_x, track.top() + KNOB_MARGIN, knob, knob));

  painter.setPen(QColor(isEnabled() ? style::HEADING : style::MUTED));
  painter.setFont(font());
  const QRect caption(TRACK_WIDTH + CAPTION_GAP, 0, width() - TRACK_WIDTH - CAPTION_GAP, height());
  painter.drawText(caption, Qt::AlignVCenter | Qt::AlignLeft, text());
  if (hasFocus()) {
    painter.setPen(QPen(QColor(style::ACCENT), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
  }
}

}  // namespace panel
