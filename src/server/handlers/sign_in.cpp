#include "server/handlers/sign_in.hpp"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "server/core/crypto.hpp"
#include "settings/settings_view.hpp"
#include "templates/templates.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace server::sign_in {

namespace {

constexpr const char* OUTCOME_SUCCESS = "Acceso Exitoso";
constexpr const char* OUTCOME_WRONG = "Credenciales Incorrectas";
constexpr const char* OUTCOME_LOCKED_NOW = "Cuenta BLOQUEADA (Múltiples fallos)";
constexpr const char* OUTCOME_REFUSED = "Intento BLOQUEADO";

using Messages = std::vector<std::string>;

// One-shot messages are shown in the page of the same response and then gone, so they
// never need to travel in the cookie.
http::Response login_page(const Messages& messages) {
  templates::View list{templates::View::type::list};
  for (const std::string& text : messages) list.push_back(templates::View{"text", text});
  templates::View view;
  view.set("has_messages", !messages.empty());
  view.set("messages", list);
  return http::Response::html(templates::render("login.html", view));
}

std::string lockout_message(double seconds_left) {
  auto remaining = static_cast<long long>(std::floor(seconds_left / 60));
  return "Bloqueo de seguridad activo. Vuelve a intentarlo en " + std::to_string(remaining + 1) +
         " minutos.";
}

// Only a form body carries form fields; anything else posted here has none.
bool is_form_body(const http::Request& req) {
  const std::string* type = req.header("content-type");
  if (type == nullptr) return false;
  std::string media =
      text::ascii_lowercase(text::trim_blanks(std::string_view(*type).substr(0, type->find(';'))));
  return media == "application/x-www-form-urlencoded" || media == "multipart/form-data";
}

const std::string* text_field(const http::Request& req, std::string_view name) {
  const std::string* value = req.form.get(name);
  return value != nullptr && text::is_valid_utf8(*value) ? value : nullptr;
}

// Compares digests of equal length, so the time taken says nothing about where the
// texts differ or how long the stored password is.
bool same_secret(const std::string& submitted, const std::string& stored) {
  static const std::string KEY = crypto::random_bytes(32);
  return crypto::constant_time_equals(crypto::hmac_sha256(KEY, submitted),
                                      crypto::hmac_sha256(KEY, stored));
}

// A stored password that is absent or empty never matches: such an account cannot sign in.
bool valid_credentials(const nlohmann::ordered_json& config, const std::string* username,
                       const std::string* password) {
  if (username == nullptr || password == nullptr) return false;
  for (const settings::UserView& user : settings::SettingsView(config).users_named(*username)) {
    const std::string* stored = user.password();
    if (stored != nullptr && !stored->empty() && same_secret(*password, *stored)) return true;
  }
  return false;
}

}  // namespace

http::Response login(const http::Request& req, Session& session, ServerContext& ctx) {
  const std::string& address = req.client_ip;
  auto refused = [&](double seconds_left) {
    // Locked: the password is not even looked at, and the attempt does not count.
    ctx.log.log_access(address, OUTCOME_REFUSED, req, std::nullopt, true);
    return login_page({lockout_message(seconds_left)});
  };
  if (req.method != "POST") {
    if (auto left = ctx.failed_logins.seconds_locked(address, ctx.now())) return refused(*left);
    return login_page({});
  }

  const bool form = is_form_body(req);
  const std::string* username = form ? text_field(req, "username") : nullptr;
  const std::string* password = form ? text_field(req, "password") : nullptr;
  // Counted before the password is checked: guesses sent together cannot all slip in
  // before the first of them has its verdict.
  const LoginLockout::Attempt attempt =
      ctx.failed_logins.begin(address, username ? *username : std::string(), ctx.now());
  if (attempt.refused) return refused(attempt.seconds_locked);

  bool valid = false;
  try {
    const auto config = ctx.settings();
    valid = valid_credentials(*config, username, password);
  } catch (const std::exception&) {
    // Counted as a failure below: an attempt must never stay without its verdict.
  }
  if (valid) {
    ctx.failed_logins.succeeded(address, attempt, ctx.now());
    std::string session_id = crypto::new_uuid4();
    session.make_permanent(ctx.now_seconds());
    session.set("logged_in", true);
    session.set("username", *username);
    session.set("session_id", session_id);
    session.set(ACCOUNT_KEY, ctx.sessions.account_tag(*username, *password));
    ctx.log.log_access(address, OUTCOME_SUCCESS, req, session_id);
    return http::Response::redirect("/");
  }

  const int attempts = ctx.failed_logins.failed(address, attempt, ctx.now());
  Messages messages;
  if (attempts >= MAX_ATTEMPTS) {
    ctx.log.log_access(address, OUTCOME_LOCKED_NOW, req, std::nullopt);
    messages.push_back("Límite de intentos superado por seguridad. Bloqueado temporalmente.");
  } else {
    ctx.log.log_access(address, OUTCOME_WRONG, req, std::nullopt);
    messages.push_back("Credenciales incorrectas. Intentos restantes: " +
                       std::to_string(MAX_ATTEMPTS - attempts));
  }
  return login_page(messages);
}

http::Response logout(const http::Request&, Session& session, ServerContext& ctx) {
  // A copy of the cookie taken before must not sign anyone in again.
  auto session_id = session.text("session_id");
  auto expires = session.expires_at();
  if (session_id && expires) ctx.signed_out.add(*session_id, *expires, ctx.now_seconds());
  session.remove("logged_in");
  return http::Response::redirect("/login");
}

}  // namespace server::sign_in
