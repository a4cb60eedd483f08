/*
 * Finds which local IPv4 address the system would use to reach a destination. Connecting a UDP
 * socket sends nothing: it only makes the system choose a route, and getsockname then reads the
 * local address it bound. The destination must be a numeric address, as no name is looked up; a
 * failed step gives an empty result.
 */
#include "platform/windows/win32.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/route.hpp"

namespace platform {

std::optional<std::string> outgoing_ipv4_address(const std::string& destination, int port) {
  // WSAStartup counts its callers, so each look-up pairs it with its own WSACleanup.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, destination.c_str(), &peer.sin_addr) == 1) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) {
      sockaddr_in local{};
      int length = sizeof local;
      if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
          getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) result = text;
      }
      closesocket(s);
    }
  }
  WSACleanup();
  return result;
}

}  // namespace platform
