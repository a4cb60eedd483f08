#include "server/gate.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "server/core/crypto.hpp"
#include "settings/settings_view.hpp"
#include "text/ascii.hpp"

namespace server {

namespace {

// The session of the request's cookie, and the settings in which its account held
// when this same cookie was last checked (null if never).
struct ReadSession {
  Session session;
  std::optional<std::string> cookie;
  std::shared_ptr<const nlohmann::ordered_json> account_held_in;
};

ReadSession read_session(const http::Request& req, ServerContext& ctx) {
  ReadSession read;
  read.cookie = req.cookie(SESSION_COOKIE);
  if (!read.cookie) return read;
  const std::int64_t now = ctx.now_seconds();
  if (auto kept = ctx.verified_cookies.find(*read.cookie)) {
    Session session(std::move(kept->payload));
    const auto expires = session.expires_at();
    if (expires && *expires > now) {
      read.session = std::move(session);
      read.account_held_in = std::move(kept->account_held_in);
    }
    return read;
  }
  read.session = ctx.sessions.decode(*read.cookie, now);
  if (read.session.logged_in())
    ctx.verified_cookies.keep(*read.cookie, {read.session.data(), nullptr});
  return read;
}

bool account_matches(const settings::UserView& user, const std::string& username,
                     const std::string& tag, const SessionCodec& codec) {
  const std::string* password = user.password();
  if (password == nullptr || password->empty()) return false;
  return crypto::constant_time_equals(codec.account_tag(username, *password), tag);
}

// A session holds while its account does, in the settings the request goes on with:
// the same name with the same password (a new password, a removed user or the name
// given to someone else ends it), and while it has not been signed out.
bool session_holds(ReadSession& read, ServerContext& ctx) {
  Session& session = read.session;
  auto username = session.text("username");
  auto tag = session.text(ACCOUNT_KEY);
  auto session_id = session.text("session_id");
  auto expires = session.expires_at();
  if (!session.logged_in() || !username || !tag || !session_id || !expires) return false;
  if (ctx.signed_out.contains(*session_id, *expires)) return false;
  auto settings = ctx.settings();
  session.set_settings(settings);
  if (!settings->is_object()) return false;
  // Unchanged settings since this cookie's account last held: it holds still.
  if (read.account_held_in == settings) return true;
  bool holds = false;
  for (const settings::UserView& user : settings::SettingsView(*settings).users_named(*username))
    holds = holds || account_matches(user, *username, *tag, ctx.sessions);
  if (holds && read.cookie) ctx.verified_cookies.keep(*read.cookie, {session.data(), settings});
  return holds;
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
// "host[:port]" lower-cased, without the scheme's default port, so that
// "myhost:80" and "myhost" name one origin over http.
std::string normal_authority(std::string_view authority, std::string_view default_port) {
  std::string text = text::ascii_lowercase(authority);
  const std::string suffix = ":" + std::string(default_port);
  // An IPv6 literal ends in "]" before any port, so the suffix test stays exact.
  if (text.size() > suffix.size() && text.ends_with(suffix))
    text.resize(text.size() - suffix.size());
  return text;
}

bool foreign_origin(const http::Request& req) {
  if (req.method == "GET" || req.method == "HEAD") return false;
  const std::string* origin = req.header("origin");
  if (origin == nullptr) return false;
  const std::string* host = req.header("host");
  if (host == nullptr || host->empty()) return true;
  struct Scheme {
    std::string_view prefix, default_port;
  };
  for (const Scheme scheme : {Scheme{"http://", "80"}, Scheme{"https://", "443"}}) {
    const std::string lower = text::ascii_lowercase(*origin);
    if (!lower.starts_with(scheme.prefix)) continue;
    const std::string_view authority = std::string_view(lower).substr(scheme.prefix.size());
    return authority.empty() || normal_authority(authority, scheme.default_port) !=
                                    normal_authority(*host, scheme.default_port);
  }
  return true;
}

}  // namespace

http::Handling dispatch(http::Request& req, const std::vector<Route>& routes, ServerContext& ctx) {
  http::Handling handling;
  if (foreign_origin(req)) {
    handling.respond_now = http::Response::error(403);
    return handling;
  }
  ReadSession read = read_session(req, ctx);
  auto match = match_route(routes, req.method, req.path);

  // require_login: open endpoints pass; anything else needs `logged_in`, and a request
  // no route takes counts as not open, so a stranger learns nothing from the answer.
  bool open = match && match->route->access == Access::open;
  const bool holds = open || session_holds(read, ctx);
  auto session = std::make_shared<Session>(std::move(read.session));
  if (!holds) {
    handling.respond_now = http::Response::redirect("/login");
    // A cookie that no longer holds is no use to the browser either.
    if (session->logged_in())
      handling.respond_now->header("Set-Cookie", ctx.sessions.cleared_cookie_header());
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
      handling.complete = [inner = std::move(handling.complete), session, &ctx](http::Request& r) {
        return with_session(inner(r), *session, ctx);
      };
    }
    handling.body = http::BodyKind::multipart;
    return handling;
  }
  switch (route.body) {
    case Body::none:
      handling.body = http::BodyKind::none;
      break;
    case Body::form:
      handling.body = http::BodyKind::form;
      handling.max_body = MAX_FORM_BODY;
      break;
    case Body::json:
      handling.body = http::BodyKind::whole;
      handling.max_body = MAX_JSON_BODY;
      break;
    case Body::multipart:
      break;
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
  // Private files: a crawler that finds a shared link must not list what it shows.
  response.header("X-Robots-Tag", "noindex, nofollow");
  if (response.find_header("Cache-Control") == nullptr)
    response.header("Cache-Control", "no-store");
}

}  // namespace server
