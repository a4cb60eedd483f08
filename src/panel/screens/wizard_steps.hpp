#pragma once
// The seven steps of the setup wizard: each one's title, description and controls.
// The controls show the values given and report through the screen's signals.
#include "panel/screens/wizard_screen.hpp"

namespace panel {

// The content of step 1 to WIZARD_STEPS, its controls connected to screen.
WizardStep wizard_step(int step, const WizardValues& values, WizardScreen& screen);

}  // namespace panel
