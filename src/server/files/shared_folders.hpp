#pragma once
// The web side's namespace: a subpath is the index of one of the signed-in user's
// shared folders, then a path inside it. Resolution keeps every target inside its
// shared folder; a refusal ends the request with an http::HttpError (400, 403, 404).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/core/context.hpp"
#include "server/core/session.hpp"

namespace server {

struct TargetInfo {
  std::filesystem::path base;    // the shared folder, absolute and normalised
  std::filesystem::path target;  // what the subpath names, inside base
  bool allow_uploads = false;
};

// Whether target is base itself or lies below it; both absolute and normalised. A
// component-wise test, so "Fotos2" is never inside "Fotos".
bool path_is_within(const std::filesystem::path& base, const std::filesystem::path& target);

// The session user's `folders` list (legacy single-user fallback included); empty when none.
nlohmann::ordered_json get_user_folders(const Session& session, const ServerContext& ctx);

// Resolves a subpath against the user's folders read afresh; throws http::HttpError.
TargetInfo get_target_info(std::string_view subpath, const Session& session,
                           const ServerContext& ctx);

// get_target_info, then 403 unless the shared folder allows uploads; gives the target.
std::filesystem::path check_modify_permissions(std::string_view subpath, const Session& session,
                                               const ServerContext& ctx);

}  // namespace server
