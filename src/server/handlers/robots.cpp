/*
 * Builds one fixed plain-text answer, the same for every request, session and server state.
 */
#include "server/handlers/robots.hpp"

namespace server::robots {

http::Response robots_txt(const http::Request&, Session&, ServerContext&) {
  http::Response response = http::Response::text("User-agent: *\nDisallow: /\n");
  // 86400 seconds is 24 × 3600, so even shared caches may reuse it for a day.
  response.header("Cache-Control", "public, max-age=86400");
  return response;
}

}  // namespace server::robots
