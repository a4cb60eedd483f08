#pragma once
// The addresses a router hands us, checked before we connect anywhere: plain HTTP to
// an IPv4 address written out, never a name to look up, never credentials.
#include <optional>
#include <string>
#include <string_view>

namespace net::upnp {

// Four decimal parts of 0 to 255, as 192.168.1.1, and nothing else.
bool is_ipv4_literal(std::string_view text);

// The host of an http:// URL whose host is an IPv4 literal; nullopt for any other URL.
std::optional<std::string> url_host(const std::string& url);

// reference (absolute, or relative as descriptions write their service addresses)
// resolved against base; nullopt when either cannot be read as a URL.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace net::upnp
