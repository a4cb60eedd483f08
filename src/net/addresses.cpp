#include "net/addresses.hpp"

#include <cstdint>
#include <string_view>

#include "net/http_get.hpp"
#include "platform/route.hpp"

namespace net {
namespace {

// An address is a few dozen bytes; anything much larger is not an answer we can show.
constexpr std::size_t MAX_ANSWER_BYTES = 4096;

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string get_local_ip(const Endpoints& endpoints) {
  if (auto address = platform::outgoing_ipv4_address(endpoints.local_ip_probe, 80)) return *address;
  return LOCALHOST;
}

std::string get_public_ip(const Endpoints& endpoints) {
  const auto answer = http_get(endpoints.public_ip_url, PUBLIC_IP_TIMEOUT_MS, MAX_ANSWER_BYTES);
  if (!answer || answer->status < 200 || answer->status > 299) return UNKNOWN_ADDRESS;
  if (!valid_utf8(answer->body)) return UNKNOWN_ADDRESS;
  return answer->body;
}

std::string address_url(const std::string& address, int port) {
  return "http://" + address + ":" + std::to_string(port);
}

}  // namespace net
