/*
 * Asks an outside service where an IP address is and turns its JSON answer into one line of text.
 * locate_ip puts the address into the URL only after is_ip_address accepts it, fetches through
 * http_get and passes a 2xx body to location_from_answer. nullopt means that nothing usable came
 * back, while a JSON object that does not report success gives a fixed text.
 */
#include "net/geolocation.hpp"

#include <nlohmann/json.hpp>

#include "net/http_get.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace net {
namespace {

bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    const std::size_t start = i;
    int value = 0;
    // Reading at most three digits keeps value below 1000. A fourth digit is left over and then
    // fails the test for a dot or for the end of the text.
    while (i < text.size() && text::is_digit(text[i]) && i - start < 3)
      value = value * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (parts == 4) break;
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
  return i == text.size();
}

bool is_ipv6(std::string_view text) {
  // 45 is the longest form: six groups of four digits with their colons take 30 characters, and a
  // dotted IPv4 up to 15.
  if (text.size() < 2 || text.size() > 45) return false;
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    compressed = true;
    i = 2;
  } else if (text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    // end may run over five digits, one more than a group may have, so that "12345" is seen as too
    // long instead of being split.
    std::size_t end = i;
    while (end < text.size() && text::hex_digit_value(text[end]) >= 0 && end - i < 5) ++end;
    if (end < text.size() && text[end] == '.') {
      // The last 32 bits as dotted IPv4, as in ::ffff:192.0.2.1.
      if (!is_ipv4(text.substr(i))) return false;
      // The dotted part fills 32 bits, the space of two 16-bit groups, and is_ipv4 has already
      // checked everything up to the end.
      groups += 2;
      break;
    }
    if (end == i || end - i > 4) return false;
    ++groups;
    i = end;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < text.size() && text[i] == ':') {
      // A second "::" would leave it unclear how many zero groups each one stands for.
      if (compressed) return false;
      compressed = true;
      ++i;
    } else if (i == text.size()) {
      return false;  // one colon at the end
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

// A member's text, cut at a character boundary; UNKNOWN_PART when it is no text.
std::string part(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end() || !found->is_string()) return UNKNOWN_PART;
  std::string text = found->get<std::string>();
  text.resize(text::utf8_cut(text, MAX_LOCATION_PART_BYTES));
  return text;
}

}  // namespace

bool is_ip_address(std::string_view text) {
  return is_ipv4(text) || is_ipv6(text);
}

std::optional<std::string> location_from_answer(std::string_view body) {
  // The parser refuses text that is not UTF-8.
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // ends here too.
  if (!answer.is_object()) return std::nullopt;
  const auto status = answer.find("status");
  if (status == answer.end() || !status->is_string() || status->get<std::string>() != "success") {
    return PRIVATE_OR_PROTECTED;
  }
  return part(answer, "city") + ", " + part(answer, "country") + " (ISP: " + part(answer, "isp") +
         ")";
}

std::optional<std::string> locate_ip(const std::string& ip, const Endpoints& endpoints,
                                     const std::atomic<bool>* cancel) {
  if (!is_ip_address(ip)) return std::nullopt;
  const auto answer = http_get(endpoints.geolocation_url + "/json/" + ip, GEOLOCATION_TIMEOUT_MS,
                               MAX_GEOLOCATION_ANSWER_BYTES, cancel);
  // A refusal such as a rate limit says nothing about the address: not an answer to keep.
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  return location_from_answer(answer->body);
}

}  // namespace net
