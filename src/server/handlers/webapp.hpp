#pragma once
// What makes the site installable on a phone: the manifest, the service worker and
// the icons. All open endpoints; none reads the settings or writes the log.
#include <string>

#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::webapp {

inline constexpr const char* ICON_FILE = "cloud.ico";

// The manifest's JSON text.
std::string manifest_json();

http::Response manifest(const http::Request& req, Session& session, ServerContext& ctx);
http::Response sw(const http::Request& req, Session& session, ServerContext& ctx);
// The cloud.ico of the working directory (the executable's), 404 when it is missing.
http::Response favicon(const http::Request& req, Session& session, ServerContext& ctx);
// The PNG icons drawn by tools/make_icons.py and compiled in (/apple-touch-icon.png,
// /icon-192.png, /icon-512.png), named by the request's path.
http::Response app_icon(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::webapp
