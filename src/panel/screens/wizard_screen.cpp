/*
 * Lays out one wizard step from top to bottom: header, progress bar, content box and navigation
 * buttons. The constructor first asks wizard_step for the step's texts and controls, then wraps
 * them in the frame. Nothing here moves to another step: the buttons emit signals and the step
 * number stays as constructed, so another step means another screen.
 */
#include "panel/screens/wizard_screen.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "panel/screens/wizard_steps.hpp"

namespace panel {
namespace {

// Widest the description may get, in pixels; content_box sets it on that label, not on the step's
// controls.
constexpr int DESCRIPTION_WIDTH = 720;

QWidget* header(int step, WizardScreen* screen) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(style::label("🧙♂️ Asistente de Configuración", 18, true, style::HEADING,
                                 "wizard_title"));
  layout->addWidget(style::badge(QString(" PASO %1 DE %2 ").arg(step).arg(WIZARD_STEPS), 11,
                                 style::ACCENT, "#1e3a8a", "wizard_step_badge"));
  layout->addStretch(1);
  QPushButton* advanced = style::button("Modo Avanzado ⚙️", style::BORDER, style::SECONDARY, 12,
                                        false, 30, "wizard_advanced_button");
  QObject::connect(advanced, &QPushButton::clicked, screen, &WizardScreen::advanced_requested);
  layout->addWidget(advanced);
  return row;
}

QProgressBar* progress(int step) {
  auto* bar = new QProgressBar;
  bar->setObjectName("wizard_progress");
  // Counts from 0 so that the first step already fills a part: step 1 shows one seventh, step 7
  // the full bar.
  bar->setRange(0, WIZARD_STEPS);
  bar->setValue(step);
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  bar->setStyleSheet(
      QString("QProgressBar { background-color: %1; border: none; border-radius: 3px; }"
              "QProgressBar::chunk { background-color: %2; border-radius: 3px; }")
          .arg(style::CARD, style::BLUE));
  return bar;
}

QFrame* content_box(WizardStep& content) {
  QFrame* box = style::box("wizard_content", style::CARD, style::BORDER, 1, 10);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(28, 22, 28, 22);
  layout->setSpacing(12);
  layout->addWidget(style::label(content.title, 19, true, style::HEADING, "wizard_step_title"));
  QLabel* description = style::label(content.description.join('\n'), 13, false,
                                     content.description_colour, "wizard_step_description");
  description->setWordWrap(true);
  description->setMaximumWidth(DESCRIPTION_WIDTH);
  layout->addWidget(description);
  // addWidget makes the box the parent of the controls, and so their owner. A step without
  // controls leaves the pointer null and gets no gap either.
  if (content.controls != nullptr) {
    layout->addSpacing(6);
    layout->addWidget(content.controls);
  }
  layout->addStretch(1);
  return box;
}

}  // namespace

WizardScreen::WizardScreen(int step, const WizardValues& values, QWidget* parent)
    : QWidget(parent), step_(step) {
  // The step connects its controls to this screen's signals here, before the screen has a layout;
  // the QWidget base is already constructed, which is enough for that.
  WizardStep content = wizard_step(step, values, *this);
  setObjectName("wizard_screen");
  setProperty("step", step);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);
  layout->addWidget(header(step, this));
  layout->addWidget(progress(step));
  layout->addWidget(content_box(content), 1);

  auto* navigation = new QHBoxLayout;
  if (step > 1) {
    QPushButton* back = style::button("← Anterior", style::SECONDARY, style::BORDER, 13, false, 38,
                                      "wizard_back_button");
    connect(back, &QPushButton::clicked, this, &WizardScreen::previous_requested);
    navigation->addWidget(back);
  }
  // Keeps the next button at the right edge on step 1 too, where there is no back button to its
  // left.
  navigation->addStretch(1);
  if (step < WIZARD_STEPS) {
    QPushButton* next = style::button("Siguiente →", style::PRIMARY, style::PRIMARY_HOVER, 13, true,
                                      38, "wizard_next_button");
    connect(next, &QPushButton::clicked, this, &WizardScreen::next_requested);
    navigation->addWidget(next);
  }
  layout->addLayout(navigation);
}

}  // namespace panel
