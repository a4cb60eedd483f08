#include "net/addresses.hpp"

#include <cstdint>
#include <string_view>

#include "net/http_get.hpp"
#include "platform/route.hpp"
#include "text/utf8.hpp"

namespace net {
namespace {

// An address is a few dozen bytes; anything much larger is not an answer we can show.
constexpr std::size_t MAX_ANSWER_BYTES = 4096;

}  // namespace

std::string get_local_ip(const Endpoints& endpoints) {
  if (auto address = platform::outgoing_ipv4_address(endpoints.local_ip_probe, 80)) return *address;
  return LOCALHOST;
}

std::string get_public_ip(const Endpoints& endpoints) {
  const auto answer = http_get(endpoints.public_ip_url, PUBLIC_IP_TIMEOUT_MS, MAX_ANSWER_BYTES);
  if (!answer || answer->status < 200 || answer->status > 299) return UNKNOWN_ADDRESS;
  if (!text::is_valid_utf8(answer->body)) return UNKNOWN_ADDRESS;
  return answer->body;
}

std::string address_url(const std::string& address, int port) {
  return "http://" + address + ":" + std::to_string(port);
}

}  // namespace net
