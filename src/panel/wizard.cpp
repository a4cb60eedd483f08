// The way in for a new owner: the mode selection, the setup wizard and its completion.
#include <QMessageBox>
#include <algorithm>
#include <iostream>

#include "panel/app.hpp"
#include "panel/screens/mode_selection_screen.hpp"
#include "panel/screens/wizard_screen.hpp"
#include "panel/screens/wizard_steps.hpp"
#include "settings/accounts.hpp"
#include "settings/port.hpp"

namespace panel {
namespace {

using Json = nlohmann::ordered_json;

// The account the wizard edits: the first user entry, when there is one.
const Json* first_user(const Json& settings) {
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
  step = std::clamp(step, 1, WIZARD_STEPS);
  // First, so the step's fields are the ones later refreshes find.
  clear_container();
  auto* screen = new WizardScreen(step, wizard_step(step, *this));
  connect(screen, &WizardScreen::previous_requested, this, [this, step] { show_wizard(step - 1); });
  connect(screen, &WizardScreen::next_requested, this, [this, step] { show_wizard(step + 1); });
  connect(screen, &WizardScreen::advanced_requested, this, &App::show_advanced_mode);
  place_screen(screen);
}

bool App::has_users() const {
  const auto users = config_.find("users");
  return users != config_.end() && users->is_array() && !users->empty();
}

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

void App::update_wizard_user(const QString& field, const QString& value) {
  if (first_user(config_) == nullptr) return;  // no account to edit: the text is not kept
  config_["users"][0][field.toStdString()] = value.toStdString();
  save_edit();
}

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

bool App::save_edit() {
  try {
    save_config();
    return true;
  } catch (const std::exception& error) {
    std::cout << "Error guardando configuración: " << error.what() << std::endl;
    QMessageBox box(
        QMessageBox::Warning, "Error al Guardar",
        "No se pudieron guardar los ajustes.\n\n" + QString::fromStdString(error.what()),
        QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
  }
}

bool App::confirm_someone_can_sign_in() {
  const QString problem = sign_in_problem();
  if (problem.isEmpty()) return true;
  const bool users = has_users();
  QMessageBox box(QMessageBox::Warning, "Cuenta de Acceso Incompleta",
                  problem +
                      ": nadie podrá iniciar sesión desde la web, así que el servidor no se ha "
                      "iniciado.\n\n" +
                      (users ? "¿Quieres volver al Paso 1 del asistente para completarla?"
                             : "¿Quieres abrir el Modo Avanzado para añadir un usuario?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("account_problem_box");
  box.setTextFormat(Qt::PlainText);
  if (box.exec() == QMessageBox::Yes) {
    if (users) {
      show_wizard(1);
    } else {
      show_advanced_mode();
    }
  }
  return false;
}

void App::complete_wizard_and_start() {
  if (!confirm_someone_can_sign_in()) return;
  if (!settings::validate_port_number(port_var_.get().toStdString()).first) {
    QMessageBox box(QMessageBox::Warning, "Puerto Inválido",
                    QString("El puerto debe estar entre %1 y %2.\nSe ha restablecido a %3.")
                        .arg(settings::MIN_PORT)
                        .arg(settings::MAX_PORT)
                        .arg(settings::DEFAULT_PORT),
                    QMessageBox::Ok, this);
    box.setObjectName("invalid_port_box");
    box.exec();
    port_var_.set(QString::number(settings::DEFAULT_PORT));
  }
  config_["wizard_completed"] = true;
  try {
    save_config();
  } catch (const std::exception& error) {
    report_save_failure(error);
    return;
  }
  stop_server_process();
  start_server_process();
  // A start that failed was already reported; showing the server as online would be false.
  if (server_running()) {
    show_server_active();
  } else {
    show_server_stopped_options();
  }
}

void App::start_wizard_from_active_server() {
  QMessageBox box(QMessageBox::Question, "Cerrar Servidor para Nueva Configuración",
                  "Para iniciar el Asistente de Configuración, es necesario detener el servidor "
                  "actual.\n\n¿Deseas detener el servidor e iniciar una nueva configuración guiada "
                  "paso a paso?",
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("restart_wizard_question");
  if (box.exec() != QMessageBox::Yes) return;
  stop_server_process();
  show_wizard(1);
}

}  // namespace panel
