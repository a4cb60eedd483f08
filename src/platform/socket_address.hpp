#pragma once
// A peer's socket address as text ("192.168.1.20", "fe80::1"), as each system spells
// its socket headers differently.
#include <string>

struct sockaddr;

namespace platform {

// Empty for anything but an IPv4 or IPv6 address.
std::string socket_address_text(const sockaddr* address);

}  // namespace platform
