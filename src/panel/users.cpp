// The users list of the advanced panel: web accounts, their folders and upload
// permissions. Every change is stored in the settings and saved at once.
#include <QDir>
#include <QFileDialog>

#include "panel/app.hpp"
#include "panel/dialogs.hpp"
#include "panel/screens/advanced_screen.hpp"
#include "panel/screens/user_card.hpp"

namespace panel {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* NEW_USER_NAME = "nuevo_usuario";

// Gives a pointer into settings itself, so writes through it change the stored user. Null covers a
// missing or non-list "users", an index outside the list and an entry that is not an object. The
// pointer must not be kept across an insertion or removal in the list.
Json* user_at(Json& settings, int index) {
  const auto users = settings.find("users");
  if (users == settings.end() || !users->is_array() || index < 0 ||
      index >= static_cast<int>(users->size()) || !(*users)[index].is_object()) {
    return nullptr;
  }
  return &(*users)[index];
}

// The same contract as user_at, one level down: folder_index is a position in the user's own list,
// and the pointer lasts only until that list changes.
Json* folder_at(Json& user, int folder_index) {
  const auto folders = user.find("folders");
  if (folders == user.end() || !folders->is_array() || folder_index < 0 ||
      folder_index >= static_cast<int>(folders->size()) || !(*folders)[folder_index].is_object()) {
    return nullptr;
  }
  return &(*folders)[folder_index];
}

// One spelling of a folder, so the same directory is recognised however it was written.
QString same_folder_key(const QString& path) {
  return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// The type is checked before get, which would throw on a number or another non-text value in the
// settings.
QString text_or_empty(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string()
             ? QString::fromStdString(found->get<std::string>())
             : QString();
}

}  // namespace

// The handlers hold the user's position, not the user. Whatever shifts positions must therefore
// call render_users, or an old card would act on its neighbour.
QWidget* App::user_card(int index, const nlohmann::ordered_json& user) {
  auto* card = new UserCard(index, user);
  connect(card, &UserCard::name_edited, this,
          [this, index](const QString& name) { update_user_field(index, "username", name); });
  connect(card, &UserCard::password_edited, this, [this, index](const QString& password) {
    update_user_field(index, "password", password);
  });
  connect(card, &UserCard::collapse_toggled, this, [this, index] { toggle_user(index); });
  connect(card, &UserCard::remove_requested, this, [this, index] { remove_user(index); });
  connect(card, &UserCard::add_folder_requested, this, [this, index] { add_user_folder(index); });
  connect(card, &UserCard::folder_uploads_toggled, this,
          [this, index](int folder_index, bool allowed) {
            update_user_folder_perm(index, folder_index, allowed);
          });
  connect(card, &UserCard::folder_remove_requested, this,
          [this, index](int folder_index) { remove_user_folder(index, folder_index); });
  return card;
}

void App::render_users() {
  if (advanced_screen_ == nullptr) return;
  std::vector<QWidget*> cards;
  const auto users = config_.find("users");
  if (users != config_.end() && users->is_array()) {
    for (int index = 0; index < static_cast<int>(users->size()); ++index) {
      const Json& user = (*users)[index];
      // An entry that is not an object gets no card but still uses up its index: in a list of
      // object, number, object the cards get 0 and 2, the positions user_at expects.
      if (user.is_object()) cards.push_back(user_card(index, user));
    }
  }
  advanced_screen_->show_users(cards);
}

void App::add_user() {
  // push_back below needs a list, so a missing or wrongly typed "users" is replaced by an empty
  // one.
  if (!config_.contains("users") || !config_["users"].is_array()) config_["users"] = Json::array();
  Json folder;
  folder["path"] = home_shared_folder();
  folder["allow_uploads"] = true;
  Json user;
  user["username"] = NEW_USER_NAME;
  user["password"] = "";
  // The explicit array keeps "folders" a list even with a single entry, which is the shape
  // folder_at requires.
  user["folders"] = Json::array({std::move(folder)});
  user["collapsed"] = false;
  config_["users"].push_back(std::move(user));
  render_users();
  save_edit();
}

void App::remove_user(int index) {
  const auto users = config_.find("users");
  // This check comes before the one on the index, so with a single user left the warning appears
  // whatever index was passed.
  if (users == config_.end() || !users->is_array() || users->size() <= 1) {
    dialogs::show_warning(this, "Atención", "Debe haber al menos un usuario.",
                          {.object_name = "last_user_box"});
    return;
  }
  // Erasing at a position outside the list would be undefined behaviour.
  if (index < 0 || index >= static_cast<int>(users->size())) return;
  users->erase(users->begin() + index);
  render_users();
  save_edit();
}

void App::toggle_user(int index) {
  Json* user = user_at(config_, index);
  if (user == nullptr) return;
  const auto collapsed = user->find("collapsed");
  // A missing or non-boolean flag counts as expanded, so the first toggle collapses the card.
  const bool was = collapsed != user->end() && collapsed->is_boolean() && collapsed->get<bool>();
  (*user)["collapsed"] = !was;
  render_users();  // kept for the next save of any kind
}

void App::update_user_field(int index, const QString& field, const QString& value) {
  Json* user = user_at(config_, index);
  // operator[] below creates a key it does not find, so other field names are turned away here.
  // Positions stay as they are, and the existing cards remain valid without a redraw.
  if (user == nullptr || (field != "username" && field != "password")) return;
  (*user)[field.toStdString()] = value.toStdString();
  save_edit();
}

void App::add_user_folder(int index) {
  // Checked before the dialog, so nobody picks a folder for a user that does not exist. The
  // pointer itself is not kept.
  if (user_at(config_, index) == nullptr) return;
  const QString chosen = QFileDialog::getExistingDirectory(this);
  // A cancelled dialog gives an empty path.
  if (chosen.isEmpty()) return;
  Json* user = user_at(config_, index);  // the dialog ran the event loop
  if (user == nullptr) return;
  if (!user->contains("folders") || !(*user)["folders"].is_array()) {
    (*user)["folders"] = Json::array();
  }
  // Both sides go through same_folder_key, so a stored "/srv/fotos/" matches a chosen
  // "/srv/fotos". An entry without a text path compares as an empty one.
  for (const Json& folder : (*user)["folders"]) {
    if (folder.is_object() &&
        same_folder_key(text_or_empty(folder, "path")) == same_folder_key(chosen)) {
      dialogs::show_info(this, "Carpeta Repetida",
                         "Esa carpeta ya está compartida con este usuario.",
                         {.object_name = "duplicate_folder_box"});
      return;
    }
  }
  Json folder;
  folder["path"] = chosen.toStdString();
  // A folder added here starts with uploads off, unlike the one add_user creates.
  folder["allow_uploads"] = false;
  (*user)["folders"].push_back(std::move(folder));
  render_users();
  save_edit();
}

void App::update_user_folder_perm(int index, int folder_index, bool allow_uploads) {
  Json* user = user_at(config_, index);
  // folder_at takes a reference, so the user must be known to exist before it is called.
  Json* folder = user != nullptr ? folder_at(*user, folder_index) : nullptr;
  if (folder == nullptr) return;
  (*folder)["allow_uploads"] = allow_uploads;
  save_edit();
}

void App::remove_user_folder(int index, int folder_index) {
  Json* user = user_at(config_, index);
  Json* folder = user != nullptr ? folder_at(*user, folder_index) : nullptr;
  if (folder == nullptr) return;
  // Web paths number a user's folders by position: the ones after this one move down.
  const bool later_folders = folder_index + 1 < static_cast<int>((*user)["folders"].size());
  QString text = "¿Dejar de compartir la carpeta\n" + text_or_empty(*folder, "path") +
                 "\ncon el usuario " + text_or_empty(*user, "username") + "?";
  if (later_folders) {
    text +=
        "\n\nLas carpetas que van detrás cambiarán de número en las direcciones web: las "
        "páginas abiertas y los enlaces copiados de esas carpetas llevarán a otra carpeta.";
  }
  // The path and the user name are free text, so the box shows them as plain text and not as
  // markup.
  if (!dialogs::ask_yes_no(this, "Quitar Carpeta", text,
                           {.object_name = "remove_folder_question", .plain_text = true})) {
    return;
  }
  // The question ran the event loop, and the settings may have changed meanwhile. Both lookups are
  // repeated, and the earlier folder pointer is not used again.
  user = user_at(config_, index);
  if (user == nullptr || folder_at(*user, folder_index) == nullptr) return;
  (*user)["folders"].erase((*user)["folders"].begin() + folder_index);
  // The folders after the removed one have moved down, so the cards need fresh folder indexes.
  render_users();
  save_edit();
}

}  // namespace panel
