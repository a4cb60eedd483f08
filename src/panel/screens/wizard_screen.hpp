#pragma once
// The frame every wizard step shares: header with the step badge and the way out to the
// advanced panel, the progress bar, the step's content box, and back and forward.
#include <QStringList>
#include <QWidget>

#include "panel/style.hpp"

namespace panel {

inline constexpr int WIZARD_STEPS = 7;

// What one step puts in the content box.
struct WizardStep {
  QString title;
  QStringList description;  // one entry per line; an empty entry is an empty line
  const char* description_colour = style::BODY;
  QWidget* controls = nullptr;  // below the description; the screen takes it over
};

class WizardScreen : public QWidget {
  Q_OBJECT

 public:
  WizardScreen(int step, WizardStep content, QWidget* parent = nullptr);
  int step() const { return step_; }

 signals:
  void previous_requested();
  void next_requested();
  void advanced_requested();

 private:
  int step_;
};

}  // namespace panel
