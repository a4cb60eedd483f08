#include "server/files/shared_folders.hpp"

#include <system_error>

#include "platform/paths.hpp"
#include "server/http/http_error.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

bool is_separator(fs::path::value_type c) {
  return c == '/' || c == fs::path::preferred_separator;
}

// "C:" or "C:..." at the start of the inner path: a drive of Windows, never a name
// inside a shared folder (on Windows it would replace the folder in the join).
bool starts_with_drive(std::string_view rest) {
  return rest.size() >= 2 && rest[1] == ':' &&
         ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
}

}  // namespace

// The exact text test: equal, or the base followed by a separator.
bool path_is_within(const fs::path& base, const fs::path& target) {
  const auto& b = base.native();
  const auto& t = target.native();
  if (t == b) return true;
  if (t.size() <= b.size() || t.compare(0, b.size(), b) != 0) return false;
  return (!b.empty() && is_separator(b.back())) || is_separator(t[b.size()]);
}

UserFolders get_user_folders(const Session& session, const ServerContext& ctx) {
  auto username = session.text("username");
  if (!username) return {};
  // The gate's reading when it checked the session, so one request sees one version.
  const auto config = session.settings() ? session.settings() : ctx.settings();
  return settings::SettingsView(*config).shared_folders(*username);
}

TargetInfo resolve_target(std::string_view subpath, const UserFolders& folders,
                          const ServerContext& ctx) {
  // Subpaths from a URL are checked by the HTTP layer already; those from a JSON
  // body are not, and a NUL would cut the name short at the OS.
  if (subpath.find('\0') != std::string_view::npos || !text::is_valid_utf8(subpath))
    throw http::HttpError(400);
  while (!subpath.empty() && subpath.front() == '/') subpath.remove_prefix(1);
  while (!subpath.empty() && subpath.back() == '/') subpath.remove_suffix(1);
  auto slash = subpath.find('/');
  std::string_view first = subpath.substr(0, slash);
  std::string rest(slash == std::string_view::npos ? std::string_view{}
                                                   : subpath.substr(slash + 1));

  if (first.empty()) throw http::HttpError(400);
  // Nine digits at most: a longer index names no folder, however many zeros lead it.
  const auto index = first.size() > 9 ? std::nullopt : text::parse_digits(first);
  if (!index || *index >= folders.size()) throw http::HttpError(404);

  const settings::SharedFolder& entry = folders[*index];
  if (entry.path.empty()) throw http::HttpError(500);

  std::error_code ec;
  fs::path base = fs::absolute(platform::path_from_utf8(entry.path), ec);
  if (ec) throw http::HttpError(500);
  base = base.lexically_normal();

  // The shared folders live on Windows, where a backslash separates too; reading it
  // so everywhere keeps "..\\" from meaning something else on another system.
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (starts_with_drive(rest)) throw http::HttpError(403);

  fs::path target = base;
  if (!rest.empty()) target = (base / platform::path_from_utf8(rest)).lexically_normal();
  if (!path_is_within(base, target)) throw http::HttpError(403);
  // Like any path that leads nowhere: a share must not even tell that it is there.
  if (ctx.data_dir.reaches(target)) throw http::HttpError(404);

  TargetInfo info;
  info.base = std::move(base);
  info.target = std::move(target);
  info.allow_uploads = entry.allow_uploads;
  return info;
}

TargetInfo get_target_info(std::string_view subpath, const Session& session,
                           const ServerContext& ctx) {
  return resolve_target(subpath, get_user_folders(session, ctx), ctx);
}

TargetInfo modifiable_target(std::string_view subpath, const Session& session,
                             const ServerContext& ctx) {
  TargetInfo info = get_target_info(subpath, session, ctx);
  if (!info.allow_uploads) throw http::HttpError(403);
  return info;
}

fs::path check_modify_permissions(std::string_view subpath, const Session& session,
                                  const ServerContext& ctx) {
  return modifiable_target(subpath, session, ctx).target;
}

}  // namespace server
