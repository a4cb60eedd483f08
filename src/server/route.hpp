#pragma once
// A route of the server: which requests it takes, whether the gate lets them in
// without a session, how its body is read and who answers.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/http_server.hpp"

namespace server {

enum class Access { open, signed_in };
enum class Body { none, form, json, multipart };

inline constexpr std::size_t MAX_FORM_BODY = 64 * 1024;
// The one JSON body is the batch download's list of ticked items: 100,000 subpaths of
// some 40 bytes fit, and 16 hostile bodies at once still fit in a small server.
inline constexpr std::size_t MAX_JSON_BODY = 4 * 1024 * 1024;

// Answers a request whose body (if any) has been read.
using Handler = http::Response (*)(const http::Request& req, Session& session, ServerContext& ctx);

// For streamed bodies: prepares the reading (and may refuse at once) before any byte of
// the body is taken; the Handling's complete answers once the body is in.
using StreamHandler = http::Handling (*)(const http::Request& req, Session& session,
                                         ServerContext& ctx);

struct Route {
  std::string_view methods;  // "GET", "GET|POST"; GET routes answer HEAD too
  std::string_view pattern;  // a fixed path, or a prefix ending in "<subpath>"
  std::string_view endpoint;
  Access access;
  Handler handler;
  Body body = Body::none;
  StreamHandler stream = nullptr;  // for Body::multipart
};

extern const std::vector<Route> ROUTES;

struct RouteMatch {
  const Route* route = nullptr;
  std::string subpath;  // decoded rest of the path for "<subpath>" patterns
};

// The first route, in table order, that takes this method and decoded path.
std::optional<RouteMatch> match_route(const std::vector<Route>& routes, std::string_view method,
                                      std::string_view path);

}  // namespace server
