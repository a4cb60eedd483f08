#pragma once
// Outside services the panel talks to. The shipping values are the defaults; tests
// point them at servers on 127.0.0.1.
#include <string>

namespace net {

// Answers a plain GET with the caller's public address as the whole text body.
inline constexpr const char* PUBLIC_IP_URL = "https://api.ipify.org";
// Where a UDP socket is "connected" to learn the outgoing address; nothing is sent.
inline constexpr const char* LOCAL_IP_PROBE = "8.8.8.8";

struct Endpoints {
  std::string public_ip_url = PUBLIC_IP_URL;
  std::string local_ip_probe = LOCAL_IP_PROBE;
};

}  // namespace net
