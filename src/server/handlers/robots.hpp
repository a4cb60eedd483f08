#pragma once
// /robots.txt: the server is private, though the router mapping may make it reachable
// from the internet, so crawlers are asked to stay out of all of it. Every answer also
// carries X-Robots-Tag (gate.cpp), for those that come in through a shared link.
#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::robots {

http::Response robots_txt(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::robots
