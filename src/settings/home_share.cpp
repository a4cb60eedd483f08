/*
 * Edits the folder lists of admin users in place, so that the given shared folder is among them.
 * An entry for the whole home folder is redirected to it; failing that, an entry is appended
 * unless the folder is already listed, so a repeated run changes nothing more.
 */
#include "settings/home_share.hpp"

namespace settings {
namespace {

using Json = nlohmann::ordered_json;

// The paths are compared as exact text: "/home/x/" does not match "/home/x".
bool names_path(const Json& folder, const std::string& path) {
  if (!folder.is_object()) return false;
  const auto found = folder.find("path");
  return found != folder.end() && found->is_string() && found->get<std::string>() == path;
}

void share_with(Json& user, const std::string& home_dir, const std::string& home_shared_folder) {
  auto folders = user.find("folders");
  if (folders == user.end() || !folders->is_array()) {
    user["folders"] = Json::array();
    // Looked up again, since adding a member can invalidate the earlier iterator.
    folders = user.find("folders");
  }
  bool moved = false;
  for (Json& folder : *folders) {
    if (names_path(folder, home_dir)) {
      // Sharing the whole home folder was the old default; the shared folder replaces it.
      folder["path"] = home_shared_folder;
      folder["allow_uploads"] = true;
      moved = true;
    }
  }
  if (moved) return;
  for (const Json& folder : *folders) {
    // An entry already there keeps its own allow_uploads, even when that is false.
    if (names_path(folder, home_shared_folder)) return;
  }
  Json entry;
  entry["path"] = home_shared_folder;
  entry["allow_uploads"] = true;
  folders->push_back(std::move(entry));
}

}  // namespace

void share_home_folder_with_admin(Json& settings, const std::string& home_dir,
                                  const std::string& home_shared_folder) {
  const auto users = settings.find("users");
  if (users == settings.end() || !users->is_array()) return;
  for (Json& user : *users) {
    if (!user.is_object()) continue;
    const auto name = user.find("username");
    if (name == user.end() || !name->is_string() || name->get<std::string>() != "admin") continue;
    share_with(user, home_dir, home_shared_folder);
  }
}

}  // namespace settings
