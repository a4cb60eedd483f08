#pragma once
// Peer addresses and connected sockets, as each system spells its socket headers
// differently. A socket is passed as the number the HTTP library holds for it.
#include <cstdint>
#include <string>

struct sockaddr;

namespace platform {

// The address as text ("192.168.1.20", "fe80::1"); empty for anything but IPv4 or IPv6.
std::string socket_address_text(const sockaddr* address);

// The address without its port as bytes, to count one client's connections by; empty
// for anything but IPv4 or IPv6.
std::string socket_address_key(const sockaddr* address);

// The address with its port as bytes, to tell one connection's peer from another's.
std::string socket_peer_key(const sockaddr* address);

// The peer of a connected socket as socket_peer_key gives it; empty when it has none.
std::string connected_peer_key(std::uintptr_t socket);

// 127.0.0.1, ::1 or ::ffff:127.0.0.1: the PC itself.
bool is_own_loopback(const sockaddr* address);

// Ends both directions of a connected socket; whoever reads it sees the end of the
// stream. The socket stays open for its owner to close.
void shut_down_socket(std::uintptr_t socket);

}  // namespace platform
