// The way in for a new owner: the mode selection, the setup wizard and its completion.
#include <algorithm>
#include <iostream>

#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/screens/mode_selection_screen.hpp"
#include "panel/screens/wizard_screen.hpp"
#include "settings/accounts.hpp"
#include "settings/port.hpp"

namespace panel {
namespace {

using Json = nlohmann::ordered_json;

// The account the wizard edits: the first user entry, when there is one.
const Json* first_user(const Json& settings) {
  // The pointer leads into the settings passed in, so it is good only until the users change. A
  // missing key, a value that is no array, an empty array and a first entry that is no object all
  // give null; later entries are not tried.
  const auto users = settings.find("users");
  if (users == settings.end() || !users->is_array() || users->empty()) return nullptr;
  return users->front().is_object() ? &users->front() : nullptr;
}

}  // namespace

void App::show_mode_selection() {
  clear_container();
  auto* screen = new ModeSelectionScreen;
  connect(screen, &ModeSelectionScreen::wizard_chosen, this, [this] { show_wizard(1); });
  connect(screen, &ModeSelectionScreen::advanced_chosen, this, &App::show_advanced_mode);
  place_screen(screen);
}

void App::show_wizard(int step) {
  // The buttons pass step - 1 and step + 1 unchecked and rely on this: going back from step 1 asks
  // for 0 and shows 1, and going on from the last step shows the last one again.
  step = std::clamp(step, 1, WIZARD_STEPS);
  // First, so the step's fields are the ones later refreshes find.
  clear_container();
  // The firewall is asked only where a step shows its state.
  const bool firewall_shown = step == WIZARD_FIREWALL_STEP || step == WIZARD_STEPS;
  // Read from the configuration anew for each step, so what was typed in an earlier step is there
  // on the way back.
  const WizardValues values{.username = wizard_user_value("username"),
                            .password = wizard_user_value("password"),
                            .has_users = has_users(),
                            .home_folder = QString::fromStdString(home_shared_folder()),
                            .firewall_allowed = firewall_shown && check_firewall_status(),
                            .sign_in_problem = sign_in_problem(),
                            .port = port_var_,
                            .autostart = autostart_var_,
                            .start_windows = start_windows_var_};
  auto* screen = new WizardScreen(step, values);
  connect(screen, &WizardScreen::previous_requested, this, [this, step] { show_wizard(step - 1); });
  connect(screen, &WizardScreen::next_requested, this, [this, step] { show_wizard(step + 1); });
  connect(screen, &WizardScreen::advanced_requested, this, &App::show_advanced_mode);
  connect(screen, &WizardScreen::restart_requested, this, [this] { show_wizard(1); });
  connect(screen, &WizardScreen::username_edited, this,
          [this](const QString& name) { update_wizard_user("username", name); });
  connect(screen, &WizardScreen::password_edited, this,
          [this](const QString& password) { update_wizard_user("password", password); });
  // The result can be ignored here, because save_edit has already shown the failure to the owner.
  connect(screen, &WizardScreen::option_toggled, this, [this] { save_edit(); });
  connect(screen, &WizardScreen::firewall_rule_requested, this,
          [this] { add_firewall_rule(true); });
  connect(screen, &WizardScreen::complete_requested, this, &App::complete_wizard_and_start);
  place_screen(screen);
}

// Counts entries of any kind, so it can be true where first_user finds no account, for example
// when the first entry is a number.
bool App::has_users() const {
  const auto users = config_.find("users");
  return users != config_.end() && users->is_array() && !users->empty();
}

// The suggested name "admin" appears only while there is no account. Once there is one, a missing
// field or one that is not a string reads as empty, so a blank name is shown as blank.
QString App::wizard_user_value(const QString& field) const {
  if (const Json* user = first_user(config_)) {
    const auto value = user->find(field.toStdString());
    if (value != user->end() && value->is_string()) {
      return QString::fromStdString(value->get<std::string>());
    }
    return {};
  }
  return field == "username" ? QString("admin") : QString();
}

// Runs for each edit signal of the name and password fields and saves the whole configuration each
// time. The check for an account also protects the indexing below, which would otherwise create
// entries or throw on a value of another type.
void App::update_wizard_user(const QString& field, const QString& value) {
  if (first_user(config_) == nullptr) return;  // no account to edit: the text is not kept
  config_["users"][0][field.toStdString()] = value.toStdString();
  save_edit();
}

// An empty text means no problem. One account that can sign in is enough: a first user without a
// password is not reported when a second one works. Only when nobody can sign in does the state of
// the first user choose the sentence.
QString App::sign_in_problem() const {
  if (settings::anyone_can_sign_in(config_)) return {};
  switch (settings::first_user_problem(config_)) {
    case settings::AccountProblem::no_user:
      return "No hay ningún usuario web configurado";
    case settings::AccountProblem::blank_name:
      return "El usuario principal no tiene nombre";
    case settings::AccountProblem::empty_password:
      return "El usuario principal no tiene contraseña";
    case settings::AccountProblem::none:
      break;
  }
  return {};
}

// On failure the edit stays in config_, so a later successful save can still write it. The error
// text is shown as plain text so that characters such as < in it are not read as markup.
bool App::save_edit() {
  try {
    save_config();
    return true;
  } catch (const std::exception& error) {
    std::cout << "Error guardando configuración: " << error.what() << std::endl;
    dialogs::show_warning(
        this, "Error al Guardar",
        "No se pudieron guardar los ajustes.\n\n" + QString::fromStdString(error.what()),
        {.plain_text = true});
    return false;
  }
}

// Returns true only when nothing was wrong. Even after the owner agrees to go and correct the
// account it returns false, since the caller must not start the server behind the screen just
// opened. Without users the way leads to advanced mode, because the wizard's fields only edit an
// existing account.
bool App::confirm_someone_can_sign_in() {
  const QString problem = sign_in_problem();
  if (problem.isEmpty()) return true;
  const bool users = has_users();
  if (dialogs::ask_yes_no(this, "Cuenta de Acceso Incompleta",
                          problem +
                              ": nadie podrá iniciar sesión desde la web, así que el servidor no "
                              "se ha iniciado.\n\n" +
                              (users ? "¿Quieres volver al Paso 1 del asistente para completarla?"
                                     : "¿Quieres abrir el Modo Avanzado para añadir un usuario?"),
                          {.object_name = "account_problem_box", .plain_text = true},
                          QMessageBox::Warning)) {
    if (users) {
      show_wizard(1);
    } else {
      show_advanced_mode();
    }
  }
  return false;
}

// The account is checked first, so refusing there leaves the port, the configuration and the
// server as they were. A bad port does not end the run: it is reset before the save and the start
// goes on with the default.
void App::complete_wizard_and_start() {
  if (!confirm_someone_can_sign_in()) return;
  if (!settings::validate_port_number(port_var_.get().toStdString()).first) {
    dialogs::show_warning(this, "Puerto Inválido",
                          QString("El puerto debe estar entre %1 y %2.\nSe ha restablecido a %3.")
                              .arg(settings::MIN_PORT)
                              .arg(settings::MAX_PORT)
                              .arg(settings::DEFAULT_PORT),
                          {.object_name = "invalid_port_box"});
    port_var_.set(QString::number(settings::DEFAULT_PORT));
  }
  config_["wizard_completed"] = true;
  try {
    save_config();
  } catch (const std::exception& error) {
    report_save_failure(error);
    return;
  }
  // Reached only after a successful save, so a failed one leaves a running server alone. Stopping
  // first makes this a restart when one is already up.
  stop_server_process();
  start_server_process();
  // A start that failed was already reported; showing the server as online would be false.
  if (server_running()) {
    show_server_active();
  } else {
    show_server_stopped_options();
  }
}

// Declining changes nothing: the server keeps running and the screen stays. The wizard opens only
// after the stop.
void App::start_wizard_from_active_server() {
  if (!dialogs::ask_yes_no(
          this, "Cerrar Servidor para Nueva Configuración",
          "Para iniciar el Asistente de Configuración, es necesario detener el servidor "
          "actual.\n\n¿Deseas detener el servidor e iniciar una nueva configuración guiada "
          "paso a paso?",
          {.object_name = "restart_wizard_question"})) {
    return;
  }
  stop_server_process();
  show_wizard(1);
}

}  // namespace panel
