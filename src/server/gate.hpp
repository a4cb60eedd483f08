#pragma once
// The path of every request: session cookie → route → gate → body → handler, and
// the headers every response carries.
#include <vector>

#include "server/core/context.hpp"
#include "server/http/http_server.hpp"
#include "server/route.hpp"

namespace server {

// Decides what happens to a request once its headers are in (require_login included).
http::Handling dispatch(http::Request& req, const std::vector<Route>& routes, ServerContext& ctx);

// Security headers for every response, set once here rather than per route.
void finish_response(const http::Request& req, http::Response& response);

}  // namespace server
