#pragma once
// The web session lives in a signed cookie: the browser holds its content and cannot
// change it without the signature failing.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr const char* SESSION_COOKIE = "celvara_session";
inline constexpr std::int64_t SESSION_LIFETIME_SECONDS = 30LL * 24 * 60 * 60;
inline constexpr const char* ACCOUNT_KEY = "account";

// The members of one browser's session, and whether this request changed them.
class Session {
 public:
  Session() = default;
  explicit Session(nlohmann::json data) : data_(std::move(data)) {}

  bool logged_in() const { return data_.contains("logged_in"); }
  std::optional<std::string> text(std::string_view key) const;

  void set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);

  // Keeps the cookie for the session lifetime from now, across browser restarts.
  void make_permanent(std::int64_t now);
  // Seconds since the epoch at which the session ends; nullopt for a browser-session cookie.
  std::optional<std::int64_t> expires_at() const;

  bool modified() const { return modified_; }
  const nlohmann::json& data() const { return data_; }

  // The settings as read when the gate checked this session's account; the request's
  // handlers go on with that same reading. Null before the gate has looked.
  const std::shared_ptr<const nlohmann::ordered_json>& settings() const { return settings_; }
  void set_settings(std::shared_ptr<const nlohmann::ordered_json> settings) {
    settings_ = std::move(settings);
  }

 private:
  nlohmann::json data_ = nlohmann::json::object();
  bool modified_ = false;
  std::shared_ptr<const nlohmann::ordered_json> settings_;
};

// Signs and checks session cookies with HMAC-SHA256 under the session-signing key.
class SessionCodec {
 public:
  explicit SessionCodec(std::string key) : key_(std::move(key)) {}

  // Cookie value: base64url(JSON) "." base64url(HMAC of that text).
  std::string encode(const Session& session) const;

  // The session in a cookie value; an empty one when the signature, the form or the
  // expiry (checked here, not only by the browser) fails.
  Session decode(std::string_view cookie_value, std::int64_t now) const;

  // Set-Cookie header value carrying the session.
  std::string set_cookie_header(const Session& session, std::int64_t now) const;

  // Set-Cookie header value that makes the browser drop the session cookie.
  std::string cleared_cookie_header() const;

  // What ties a session to the account it was made for, kept in the session as
  // ACCOUNT_KEY: a new password, or the name given to someone else, no longer matches.
  std::string account_tag(std::string_view username, std::string_view password) const;

 private:
  std::string key_;
};

}  // namespace server
