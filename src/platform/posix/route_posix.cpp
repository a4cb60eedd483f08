/*
 * Finds which local IPv4 address the system would use to reach a destination, by connecting a
 * datagram socket and reading back its own address.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/route.hpp"

namespace platform {

std::optional<std::string> outgoing_ipv4_address(const std::string& destination, int port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  // Only dotted numeric addresses pass; a host name gives nullopt, as no lookup is done.
  if (::inet_pton(AF_INET, destination.c_str(), &peer.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // connect on a UDP socket sends nothing: it only picks the route and binds the local address.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) result = text;
  }
  ::close(fd);
  return result;
}

}  // namespace platform
