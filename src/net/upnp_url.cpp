/*
 * Parses and joins URLs with libcurl's URL API and accepts hosts by a strict IPv4 check of its
 * own. url_host refuses by scheme, credentials and host in turn. resolve_url makes none of those
 * checks, so its result has to pass through url_host before the host can be relied on.
 */
#include "net/upnp_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace net::upnp {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// The string from curl_url_get belongs to the caller, so it is copied and then freed with
// curl_free. A component the URL lacks gives nullopt, which url_host uses to test for credentials.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

bool is_ipv4_literal(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t digits = 0;
    int value = 0;
    // Stopping at four digits keeps value at 9999 or less, so a long run cannot overflow; the
    // fourth digit is read only to be refused below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    // No leading zeros: "010" reads as octal to some resolvers.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[i - digits] == '0')) {
      return false;
    }
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
    // A dot must be followed by another part, so "1.2.3." fails here.
    if (i == text.size()) return false;
  }
  return parts == 4;
}

std::optional<std::string> url_host(const std::string& url) {
  Url handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!scheme || *scheme != "http") return std::nullopt;
  if (part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD)) {
    return std::nullopt;
  }
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!host || !is_ipv4_literal(*host)) return std::nullopt;
  return host;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  Url handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // A handle that holds a URL takes a relative one as relative to it.
  if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

}  // namespace net::upnp
