#pragma once
// The web side's namespace: a subpath is the index of one of the signed-in user's
// shared folders, then a path inside it. Resolution keeps every target inside its
// shared folder; a refusal ends the request with an http::HttpError (400, 403, 404).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "settings/settings_view.hpp"

namespace server {

struct TargetInfo {
  std::filesystem::path base;    // the shared folder, absolute and normalised
  std::filesystem::path target;  // what the subpath names, inside base
  bool allow_uploads = false;
};

// Whether target is base itself or lies below it; both absolute and normalised. A
// component-wise test, so "Fotos2" is never inside "Fotos".
bool path_is_within(const std::filesystem::path& base, const std::filesystem::path& target);

using UserFolders = std::vector<settings::SharedFolder>;

// The session user's shared folders in the settings the gate read for this request
// (read now when the gate has not looked); empty when none.
UserFolders get_user_folders(const Session& session, const ServerContext& ctx);

// Resolves a subpath against folders taken once for the request; throws http::HttpError.
TargetInfo resolve_target(std::string_view subpath, const UserFolders& folders,
                          const ServerContext& ctx);

// resolve_target against the session user's folders.
TargetInfo get_target_info(std::string_view subpath, const Session& session,
                           const ServerContext& ctx);

// get_target_info, then 403 unless the shared folder allows uploads.
TargetInfo modifiable_target(std::string_view subpath, const Session& session,
                             const ServerContext& ctx);

// modifiable_target's target.
std::filesystem::path check_modify_permissions(std::string_view subpath, const Session& session,
                                               const ServerContext& ctx);

}  // namespace server
