#include "server/handlers/static_assets.hpp"

#include <string_view>

#include "static_files.hpp"

namespace server::static_assets {

namespace {

std::string_view content_type(std::string_view name) {
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

http::Response serve(const http::Request& req, Session&, ServerContext&) {
  // Only the files compiled in: the subpath is a key of that table, never a path on disk.
  auto bytes = static_files::find(req.subpath);
  if (!bytes) return http::Response::error(404);
  http::Response response;
  response.body = std::string(*bytes);
  response.header("Content-Type", std::string(content_type(req.subpath)));
  // The files change only with the pinned package versions, so browsers may keep them.
  response.header("Cache-Control", "public, max-age=31536000, immutable");
  return response;
}

}  // namespace server::static_assets
