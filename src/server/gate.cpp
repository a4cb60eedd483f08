#include "server/gate.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "server/http/ascii.hpp"

namespace server {

namespace {

Session read_session(const http::Request& req, const ServerContext& ctx) {
  auto cookie = req.cookie(SESSION_COOKIE);
  if (!cookie) return {};
  return ctx.sessions.decode(*cookie, ctx.now_seconds());
}

// A changed session travels back to the browser with the answer.
http::Response with_session(http::Response response, const Session& session,
                            const ServerContext& ctx) {
  if (session.modified())
    response.header("Set-Cookie", ctx.sessions.set_cookie_header(session, ctx.now_seconds()));
  return response;
}

// A browser names the page that sent a POST in Origin. A page of another origin —
// another site, or another port of this PC, which cookies count as the same site —
// must not make a signed-in browser change files; requests without Origin (older
// browsers, scripts) pass.
bool foreign_origin(const http::Request& req) {
  if (req.method == "GET" || req.method == "HEAD") return false;
  const std::string* origin = req.header("origin");
  if (origin == nullptr) return false;
  const std::string* host = req.header("host");
  if (host == nullptr || host->empty()) return true;
  for (std::string_view scheme : {"http://", "https://"})
    if (http::iequals(*origin, std::string(scheme) + *host)) return false;
  return true;
}

}  // namespace

http::Handling dispatch(http::Request& req, const std::vector<Route>& routes, ServerContext& ctx) {
  http::Handling handling;
  if (foreign_origin(req)) {
    handling.respond_now = http::Response::error(403);
    return handling;
  }
  auto session = std::make_shared<Session>(read_session(req, ctx));
  auto match = match_route(routes, req.method, req.path);

  // require_login: open endpoints pass; anything else needs `logged_in`, and a request
  // no route takes counts as not open, so a stranger learns nothing from the answer.
  bool open = match && match->route->access == Access::open;
  if (!open && !session->logged_in()) {
    handling.respond_now = http::Response::redirect("/login");
    return handling;
  }
  if (!match) {
    handling.respond_now = http::Response::error(405);
    return handling;
  }
  req.subpath = std::move(match->subpath);
  const Route& route = *match->route;

  if (route.body == Body::multipart) {
    handling = route.stream(req, *session, ctx);
    if (handling.respond_now) {
      handling.respond_now = with_session(std::move(*handling.respond_now), *session, ctx);
    } else if (handling.complete) {
      handling.complete = [inner = std::move(handling.complete), session, &ctx](
                              http::Request& r) { return with_session(inner(r), *session, ctx); };
    }
    handling.body = http::BodyKind::multipart;
    return handling;
  }
  switch (route.body) {
    case Body::none: handling.body = http::BodyKind::none; break;
    case Body::form:
      handling.body = http::BodyKind::form;
      handling.max_body = MAX_FORM_BODY;
      break;
    case Body::json:
      handling.body = http::BodyKind::whole;
      handling.max_body = MAX_JSON_BODY;
      break;
    case Body::multipart: break;
  }
  // A GET or HEAD has no body to read, whatever the route takes on POST.
  if (req.method == "GET" || req.method == "HEAD") handling.body = http::BodyKind::none;
  handling.complete = [handler = route.handler, session, &ctx](http::Request& r) {
    return with_session(handler(r, *session, ctx), *session, ctx);
  };
  return handling;
}

void finish_response(const http::Request&, http::Response& response) {
  response.header("X-Content-Type-Options", "nosniff");
  response.header("Referrer-Policy", "same-origin");
  response.header("X-Frame-Options", "DENY");
  if (response.find_header("Cache-Control") == nullptr) response.header("Cache-Control", "no-store");
}

}  // namespace server
