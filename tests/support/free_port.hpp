#pragma once
// A TCP port nothing is bound to right now, picked at random from [first, last]. Suites
// keep below the kernel's ephemeral range, which every outgoing connection of the
// parallel suites draws on, and each suite to a range of its own, so a pick is seldom
// taken before the server binds it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace testing_support {

inline int free_port_between(int first, int last) {
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(first, last);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = ports(pick);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);  // as the server binds it
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

// The server suites' range; the panel's take 20000 up.
inline int free_port() {
  return free_port_between(10000, 19999);
}

}  // namespace testing_support
