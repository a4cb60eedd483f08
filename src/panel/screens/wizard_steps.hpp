#pragma once
// The seven steps of the setup wizard: each one's title, description and controls.
// The controls read and write the window's settings and edit state through App.
#include "panel/screens/wizard_screen.hpp"

namespace panel {

class App;

// The content of step 1 to WIZARD_STEPS.
WizardStep wizard_step(int step, App& app);

}  // namespace panel
