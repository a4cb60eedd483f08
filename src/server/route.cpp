/*
 * Finds the route for a request by trying the table in order, first on the method and then on the
 * path.
 */
#include "server/route.hpp"

namespace server {

namespace {

constexpr std::string_view SUBPATH = "<subpath>";

bool takes_method(std::string_view methods, std::string_view method) {
  // HEAD is looked up as GET, so a "HEAD" written in a table would never match.
  if (method == "HEAD") method = "GET";
  while (!methods.empty()) {
    auto bar = methods.find('|');
    // Whole names are compared: "POS" does not match "GET|POST".
    if (methods.substr(0, bar) == method) return true;
    if (bar == std::string_view::npos) break;
    methods.remove_prefix(bar + 1);
  }
  return false;
}

}  // namespace

std::optional<RouteMatch> match_route(const std::vector<Route>& routes, std::string_view method,
                                      std::string_view path) {
  for (const Route& route : routes) {
    if (!takes_method(route.methods, method)) continue;
    std::string_view pattern = route.pattern;
    if (pattern.ends_with(SUBPATH)) {
      std::string_view prefix = pattern.substr(0, pattern.size() - SUBPATH.size());
      // The rest must not be empty: "/static/" does not match "/static/<subpath>".
      if (path.size() > prefix.size() && path.starts_with(prefix))
        return RouteMatch{&route, std::string(path.substr(prefix.size()))};
    } else if (path == pattern) {
      return RouteMatch{&route, {}};
    }
  }
  return std::nullopt;
}

}  // namespace server
