/*
 * Turns a session's members into a signed cookie value and back. encode signs the base64url text
 * of the JSON; decode recomputes that signature before it parses anything, so only text signed
 * under the same key reaches the parser. The expiry is one of the signed members: make_permanent
 * must have run before encode, because decode turns away a session without one.
 */
#include "server/core/session.hpp"

#include "server/core/crypto.hpp"

namespace server {

namespace {
constexpr const char* EXPIRES_KEY = "_expires";
}

std::optional<std::string> Session::text(std::string_view key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void Session::set(const std::string& key, nlohmann::json value) {
  data_[key] = std::move(value);
  modified_ = true;
}

void Session::remove(const std::string& key) {
  // Removing an absent key is no change, so modified_ stays as it was.
  if (data_.erase(key) > 0) modified_ = true;
}

void Session::make_permanent(std::int64_t now) {
  set(EXPIRES_KEY, now + SESSION_LIFETIME_SECONDS);
}

std::optional<std::int64_t> Session::expires_at() const {
  auto it = data_.find(EXPIRES_KEY);
  if (it == data_.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::string SessionCodec::encode(const Session& session) const {
  std::string payload = crypto::base64url_encode(session.data().dump());
  return payload + "." + crypto::base64url_encode(crypto::hmac_sha256(key_, payload));
}

Session SessionCodec::decode(std::string_view cookie_value, std::int64_t now) const {
  // Anyone can compute an HMAC under an empty key, so without a key no cookie is accepted. The
  // size limit comes first to bound the hashing and decoding below.
  if (key_.empty() || cookie_value.size() > 8192) return {};
  auto dot = cookie_value.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view payload = cookie_value.substr(0, dot);
  auto mac = crypto::base64url_decode(cookie_value.substr(dot + 1));
  if (!mac || !crypto::constant_time_equals(*mac, crypto::hmac_sha256(key_, payload))) return {};
  auto json_text = crypto::base64url_decode(payload);
  if (!json_text) return {};
  // With exceptions off, bad JSON gives a discarded value, which is_object() then rejects.
  nlohmann::json data = nlohmann::json::parse(*json_text, nullptr, false);
  if (!data.is_object()) return {};
  Session session(std::move(data));
  auto expires = session.expires_at();
  if (!expires || *expires <= now) return {};
  return session;
}

std::string SessionCodec::set_cookie_header(const Session& session, std::int64_t now) const {
  std::string header =
      std::string(SESSION_COOKIE) + "=" + encode(session) + "; Path=/; HttpOnly; SameSite=Lax";
  if (auto expires = session.expires_at()) {
    std::int64_t left = *expires > now ? *expires - now : 0;
    header += "; Max-Age=" + std::to_string(left);
  }
  return header;
}

std::string SessionCodec::cleared_cookie_header() const {
  return std::string(SESSION_COOKIE) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

std::string SessionCodec::account_tag(std::string_view username, std::string_view password) const {
  // The length first, so no other split of the same bytes gives the same tag.
  std::string message = "account:" + std::to_string(username.size()) + ":";
  // For "ab" and "c" the message is "account:2:abc", for "a" and "bc" it is "account:1:abc".
  message.append(username).append(password);
  return crypto::base64url_encode(crypto::hmac_sha256(key_, message));
}

}  // namespace server
