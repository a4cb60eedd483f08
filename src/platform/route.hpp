#pragma once
// Which local address the system would use to reach a destination.
#include <optional>
#include <string>

namespace platform {

// Connects an IPv4 UDP socket to the destination (a dotted address) and reads back
// the local address the routing table picked. A UDP connect sends nothing. nullopt
// when the destination is not an IPv4 address or there is no route.
std::optional<std::string> outgoing_ipv4_address(const std::string& destination, int port);

}  // namespace platform
