#include "net/addresses.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "platform/route.hpp"

namespace net {
namespace {

// An address is a few dozen bytes; anything much larger is not an answer we can show.
constexpr std::size_t MAX_ANSWER_BYTES = 4096;

struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (body->text.size() + bytes > MAX_ANSWER_BYTES) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->text.append(data, bytes);
  return bytes;
}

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

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string get_local_ip(const Endpoints& endpoints) {
  if (auto address = platform::outgoing_ipv4_address(endpoints.local_ip_probe, 80)) return *address;
  return LOCALHOST;
}

std::string get_public_ip(const Endpoints& endpoints) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return UNKNOWN_ADDRESS;
  Body body;
  curl_easy_setopt(curl, CURLOPT_URL, endpoints.public_ip_url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, PUBLIC_IP_TIMEOUT_MS);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // the panel has other threads
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || body.too_large || status < 200 || status > 299) return UNKNOWN_ADDRESS;
  if (!valid_utf8(body.text)) return UNKNOWN_ADDRESS;
  return body.text;
}

std::string address_url(const std::string& address, int port) {
  return "http://" + address + ":" + std::to_string(port);
}

}  // namespace net
