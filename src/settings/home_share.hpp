#pragma once
// The "admin" web user's share of the home shared folder, put right when that folder is
// created (first start, or after the owner deleted it).
#include <nlohmann/json.hpp>
#include <string>

namespace settings {

// For each user named exactly "admin": entries naming the home directory itself now name
// the home shared folder, with uploads allowed; without such entries, the home shared
// folder is appended, with uploads allowed, unless the user shares it already. Paths are
// compared as exact texts; other users are left alone.
void share_home_folder_with_admin(nlohmann::ordered_json& settings, const std::string& home_dir,
                                  const std::string& home_shared_folder);

}  // namespace settings
