#include "server/sign_in.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "server/crypto.hpp"
#include "server/http/ascii.hpp"
#include "server/http/utf8.hpp"
#include "templates/templates.hpp"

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
      http::ascii_lowercase(http::trim_blanks(std::string_view(*type).substr(0, type->find(';'))));
  return media == "application/x-www-form-urlencoded" || media == "multipart/form-data";
}

const std::string* text_field(const http::Request& req, std::string_view name) {
  const std::string* value = req.form.get(name);
  return value != nullptr && http::is_valid_utf8(*value) ? value : nullptr;
}

// Compares digests of equal length, so the time taken says nothing about where the
// texts differ or how long the stored password is.
bool same_secret(const std::string& submitted, const std::string& stored) {
  static const std::string KEY = crypto::random_bytes(32);
  return crypto::constant_time_equals(crypto::hmac_sha256(KEY, submitted),
                                      crypto::hmac_sha256(KEY, stored));
}

// A stored password that is absent or empty never matches: such an account cannot sign in.
bool matches(const nlohmann::ordered_json& holder, const std::string& username,
             const std::string& password) {
  auto name = holder.find("username");
  auto secret = holder.find("password");
  if (name == holder.end() || !name->is_string() || secret == holder.end() || !secret->is_string())
    return false;
  const auto& stored_password = secret->get_ref<const std::string&>();
  if (stored_password.empty() || name->get_ref<const std::string&>() != username) return false;
  return same_secret(password, stored_password);
}

bool valid_credentials(const nlohmann::ordered_json& config, const std::string* username,
                       const std::string* password) {
  if (username == nullptr || password == nullptr || !config.is_object()) return false;
  auto users = config.find("users");
  if (users != config.end() && users->is_array()) {
    for (const auto& user : *users)
      if (user.is_object() && matches(user, *username, *password)) return true;
  }
  // The single user of old settings files, tried only when no user entry matched.
  auto legacy = config.find("username");
  if (legacy == config.end() || !legacy->is_string() ||
      legacy->get_ref<const std::string&>().empty())
    return false;
  return matches(config, *username, *password);
}

}  // namespace

http::Response login(const http::Request& req, Session& session, ServerContext& ctx) {
  const nlohmann::ordered_json config = ctx.load_config();
  const std::string& address = req.client_ip;

  if (auto left = ctx.failed_logins.seconds_locked(address, ctx.now())) {
    // Locked: the form is not even read, and the attempt does not count.
    Messages messages{lockout_message(*left)};
    ctx.log.log_access(address, OUTCOME_REFUSED, req, std::nullopt);
    return login_page(messages);
  }
  if (req.method != "POST") return login_page({});

  const bool form = is_form_body(req);
  const std::string* username = form ? text_field(req, "username") : nullptr;
  const std::string* password = form ? text_field(req, "password") : nullptr;

  if (valid_credentials(config, username, password)) {
    std::string session_id = crypto::new_uuid4();
    session.make_permanent(ctx.now_seconds());
    session.set("logged_in", true);
    session.set("username", *username);
    session.set("session_id", session_id);
    ctx.failed_logins.forget(address);
    ctx.log.log_access(address, OUTCOME_SUCCESS, req, session_id);
    return http::Response::redirect("/");
  }

  LoginLockout::Entry entry = ctx.failed_logins.record_failure(address, ctx.now());
  Messages messages;
  if (entry.attempts >= MAX_ATTEMPTS) {
    ctx.log.log_access(address, OUTCOME_LOCKED_NOW, req, std::nullopt);
    messages.push_back("Límite de intentos superado por seguridad. Bloqueado temporalmente.");
  } else {
    ctx.log.log_access(address, OUTCOME_WRONG, req, std::nullopt);
    messages.push_back("Credenciales incorrectas. Intentos restantes: " +
                       std::to_string(MAX_ATTEMPTS - entry.attempts));
  }
  return login_page(messages);
}

http::Response logout(const http::Request&, Session& session, ServerContext&) {
  session.remove("logged_in");
  return http::Response::redirect("/login");
}

}  // namespace server::sign_in
