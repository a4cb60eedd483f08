#pragma once
// The frame every wizard step shares: header with the step badge and the way out to the
// advanced panel, the progress bar, the step's content box, and back and forward. The
// step's controls say what the owner did through the screen's signals; App acts on them.
#include <QStringList>
#include <QWidget>

#include "panel/edit_state.hpp"
#include "panel/style.hpp"

namespace panel {

inline constexpr int WIZARD_STEPS = 7;
inline constexpr int WIZARD_FIREWALL_STEP = 6;

// What the steps show of the settings and of this PC, as App gathered it for one step.
struct WizardValues {
  QString username;  // the first user's, or what step 1 offers without users
  QString password;
  bool has_users = false;
  QString home_folder;
  bool firewall_allowed = false;  // asked only for the firewall step and the last one
  QString sign_in_problem;        // empty when someone can sign in
  // The edit state the steps' fields are bound to.
  TextVar& port;
  BoolVar& autostart;
  BoolVar& start_windows;
};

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
  WizardScreen(int step, const WizardValues& values, QWidget* parent = nullptr);
  int step() const { return step_; }

 signals:
  void previous_requested();
  void next_requested();
  void advanced_requested();
  void restart_requested();  // back to step 1
  void username_edited(const QString& name);
  void password_edited(const QString& password);
  // A start-up switch was flipped; its variable holds the new value already.
  void option_toggled();
  void firewall_rule_requested();
  void complete_requested();

 private:
  int step_;
};

}  // namespace panel
