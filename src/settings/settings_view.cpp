/*
 * Finds accounts and their shares in a settings document without copying or changing it.
 * visit_named walks the matching accounts in a fixed order and its callback decides when to stop:
 * users_named gathers them all, find_user takes the first, and shared_folders builds on find_user.
 * Members of the wrong type read like absent ones instead of throwing.
 */
#include "settings/settings_view.hpp"

namespace settings {
namespace {

using Json = nlohmann::ordered_json;

// The result points into the object itself, so it is good only while that member stays in place.
const std::string* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
}

bool named(const Json& holder, std::string_view name) {
  const std::string* stored = text_member(holder, "username");
  return stored != nullptr && *stored == name;
}

// Calls take(entry) for each account named `name` until it returns true.
template <typename Take>
void visit_named(const Json& document, std::string_view name, Take take) {
  if (!document.is_object()) return;
  if (const auto users = document.find("users"); users != document.end() && users->is_array()) {
    for (const Json& user : *users)
      if (user.is_object() && named(user, name) && take(user)) return;
  }
  // Settings from the single-user days keep their one account at the top level.
  const std::string* legacy = text_member(document, "username");
  // Reached only if no entry above ended the walk, so the list wins over the top level. With an
  // empty name, a blank top-level username still matches nothing, though a blank one in the list
  // does.
  if (legacy != nullptr && !legacy->empty() && *legacy == name) take(document);
}

}  // namespace

const std::string* UserView::password() const {
  return text_member(*entry_, "password");
}

std::vector<SharedFolder> UserView::folders() const {
  std::vector<SharedFolder> shares;
  const auto found = entry_->find("folders");
  if (found == entry_->end() || !found->is_array()) return shares;
  shares.reserve(found->size());
  for (std::size_t i = 0; i < found->size(); ++i) {
    // A broken entry gives a share with an empty path instead of being skipped: after a first
    // entry of 7, the next share still has index 1.
    const Json& entry = (*found)[i];
    SharedFolder share;
    share.index = i;
    if (const std::string* path = text_member(entry, "path")) share.path = *path;
    if (entry.is_object()) {
      const auto allow = entry.find("allow_uploads");
      share.allow_uploads = allow != entry.end() && allow->is_boolean() && allow->get<bool>();
    }
    shares.push_back(std::move(share));
  }
  return shares;
}

std::vector<UserView> SettingsView::users_named(std::string_view name) const {
  std::vector<UserView> users;
  visit_named(document_, name, [&](const Json& user) {
    users.emplace_back(user);
    return false;
  });
  return users;
}

std::optional<UserView> SettingsView::find_user(std::string_view name) const {
  std::optional<UserView> found;
  visit_named(document_, name, [&](const Json& user) {
    found.emplace(user);
    return true;
  });
  return found;
}

std::vector<SharedFolder> SettingsView::shared_folders(std::string_view name) const {
  const auto user = find_user(name);
  return user ? user->folders() : std::vector<SharedFolder>{};
}

bool SettingsView::public_ip_enabled() const {
  if (!document_.is_object()) return true;
  const auto found = document_.find("enable_public_ip");
  // Unlike allow_uploads, a value of the wrong type counts as true here, so the text "false"
  // leaves it on.
  return found == document_.end() || !found->is_boolean() || found->get<bool>();
}

}  // namespace settings
