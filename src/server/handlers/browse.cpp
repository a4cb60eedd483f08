/*
 * Answers browsing requests, either with the top listing built from the session's shared folders
 * or with whatever a subpath resolves to. A subpath is resolved first and its file status then
 * picks the branch: a regular file is sent, a directory is read, sorted and rendered. Both
 * listings fill an ExplorerContext and end in the same rendering step.
 */
#include "server/handlers/browse.hpp"

#include <system_error>

#include "platform/paths.hpp"
#include "server/files/file_response.hpp"
#include "server/files/listing.hpp"
#include "server/files/shared_folders.hpp"
#include "server/files/upload_temp.hpp"
#include "server/http/http_error.hpp"
#include "server/pages/explorer_page.hpp"

namespace server::browse {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PERMISSION_DENIED_TEXT = "Permiso denegado para acceder a esta carpeta.";

// The server speaks plain HTTP; the host is the one the browser named.
std::string request_origin(const http::Request& req) {
  const std::string* host = req.header("host");
  if (host == nullptr || host->empty()) return {};
  return "http://" + *host;
}

http::Response explorer(const ExplorerContext& context, const http::Request& req) {
  return http::Response::html(render_explorer(context, request_origin(req)));
}

http::Response send_file(const http::Request& req, Session& session, ServerContext& ctx,
                         const fs::path& target) {
  const bool download = req.query_value("download") == std::optional<std::string>("1");
  const std::string name = platform::path_to_utf8(target.filename());
  // Every file sent is in the owner's log once per viewing, whatever its range.
  const std::string key = session.text("session_id").value_or("") + '\n' + (download ? "d" : "v") +
                          platform::path_to_utf8(target);
  // HEAD is tested first, so such a request neither logs nor reaches the viewings record. The "d"
  // or "v" in the key keeps a download apart from a view of the same file.
  if (!req.is_head() && ctx.viewings.is_new(key, req.header("range") != nullptr, ctx.now()))
    ctx.log.log_activity(session, download ? "Descarga" : "Visualización", "Archivo: " + name);
  FileReplyOptions options;
  options.attachment = download;
  options.file_name = name;
  return file_response(req, target, options);
}

}  // namespace

http::Response root(const http::Request& req, Session& session, ServerContext& ctx) {
  ExplorerContext context;
  for (const settings::SharedFolder& folder : get_user_folders(session, ctx)) {
    const std::string& stored = folder.path;
    std::error_code ec;
    if (stored.empty() || !fs::exists(platform::path_from_utf8(stored), ec)) continue;
    if (ctx.data_dir.reaches(platform::path_from_utf8(stored))) continue;  // leads nowhere
    // The entry carries the folder's own index, not its position in this listing: with folders 0,
    // 1 and 2 and the second skipped, the entries hold "0" and "2".
    context.items.push_back({root_display_name(stored), true, std::to_string(folder.index), 0});
  }
  return explorer(context, req);
}

http::Response index(const http::Request& req, Session& session, ServerContext& ctx) {
  const std::string& subpath = req.subpath;
  TargetInfo info;
  try {
    info = get_target_info(subpath, session, ctx);
  } catch (const http::HttpError&) {
    throw http::HttpError(404);  // browsing never tells why a path leads nowhere
  }

  std::error_code ec;
  // Links are followed here, so one that points at nothing ends as 404.
  const fs::file_status status = fs::status(info.target, ec);
  if (ec || !fs::exists(status)) throw http::HttpError(404);
  if (fs::is_regular_file(status) && !upload_temp::is_temp(info.target))
    return send_file(req, session, ctx, info.target);
  // An upload temporary is a regular file that the test above turned down, so it gets 404 here, as
  // a device or socket does.
  if (!fs::is_directory(status)) throw http::HttpError(404);

  ListingError error = ListingError::none;
  ExplorerContext context;
  context.items = read_folder(info.target, subpath, ctx.data_dir, error);
  if (error == ListingError::permission_denied)
    return http::Response::text(std::string(PERMISSION_DENIED_TEXT), 403);
  if (error != ListingError::none) throw http::HttpError(500);
  sort_items(context.items);
  context.current_path = subpath;
  context.parent_path = parent_subpath(subpath);
  context.allow_uploads = info.allow_uploads;
  return explorer(context, req);
}

}  // namespace server::browse
