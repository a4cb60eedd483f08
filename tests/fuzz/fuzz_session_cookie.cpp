// The session cookie check. Fed as a cookie value, nothing is accepted that encode
// did not make with the key: an accepted value re-encodes to itself, byte for byte.
// Fed as a payload that is then signed properly, the checks behind the signature
// (JSON object, expiry) decide alone, and a value signed with another key, cut short
// or changed anywhere is refused.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "server/core/crypto.hpp"
#include "server/core/session.hpp"

namespace {

using fuzz_support::check;

constexpr std::int64_t NOW = 1'800'000'000;
const std::string KEY = "clave-de-prueba-24-bytes";
const server::SessionCodec CODEC(KEY);
const server::SessionCodec OTHER_CODEC("otra-clave-de-24-bytes!!");

bool accepted(const server::Session& session) {
  return !session.data().empty();
}

// What decode must conclude about a payload whose signature is right.
bool payload_is_acceptable(const std::string& json_text) {
  const nlohmann::json data = nlohmann::json::parse(json_text, nullptr, false);
  if (!data.is_object()) return false;
  const auto expires = data.find("_expires");
  if (expires == data.end() || !expires->is_number_integer()) return false;
  return expires->get<std::int64_t>() > NOW;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz_support::as_text(data, size));

  // As a cookie value straight from the browser.
  const server::Session decoded = CODEC.decode(input, NOW);
  if (accepted(decoded)) {
    check(CODEC.encode(decoded) == input, "an accepted cookie is exactly what encode gives", input);
    check(decoded.expires_at() && *decoded.expires_at() > NOW, "an accepted cookie has not expired",
          input);
    check(!accepted(CODEC.decode(input, *decoded.expires_at())),
          "at its expiry a cookie is refused", input);
  }

  // As the JSON inside a value signed with our key.
  const std::string payload = crypto::base64url_encode(input);
  const std::string signed_value =
      payload + "." + crypto::base64url_encode(crypto::hmac_sha256(KEY, payload));
  const server::Session inside = CODEC.decode(signed_value, NOW);
  const bool acceptable = signed_value.size() <= 8192 && payload_is_acceptable(input);
  check(accepted(inside) == acceptable, "behind a good signature only form and expiry decide",
        input);
  if (acceptable) {
    check(inside.data() == nlohmann::json::parse(input), "the session holds the payload", input);
    const std::string again = CODEC.encode(inside);
    check(accepted(CODEC.decode(again, NOW)), "a re-encoded session is accepted", again);
    check(!accepted(OTHER_CODEC.decode(again, NOW)), "another key refuses it", again);
    // Every shorter prefix and every single changed byte is refused.
    for (std::size_t cut = 0; cut < again.size(); ++cut)
      check(!accepted(CODEC.decode(std::string_view(again).substr(0, cut), NOW)),
            "a cut cookie is refused", again.substr(0, cut));
    const std::size_t at = size % again.size();
    std::string changed = again;
    changed[at] = static_cast<char>(changed[at] ^ (1 + data[0] % 255));
    check(!accepted(CODEC.decode(changed, NOW)), "a changed cookie is refused", changed);
    // The last letter of each half also carries unused bits: every other spelling of
    // it must be refused, or one cookie would have several accepted forms.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (const std::size_t last : {again.find('.') - 1, again.size() - 1}) {
      for (const char letter : alphabet) {
        if (letter == again[last]) continue;
        std::string respelled = again;
        respelled[last] = letter;
        check(!accepted(CODEC.decode(respelled, NOW)), "a respelled cookie is refused", respelled);
      }
    }
  }
  return 0;
}
