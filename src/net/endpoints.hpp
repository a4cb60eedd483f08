#pragma once
// Outside services the panel talks to. The shipping values are the defaults; tests
// point them at servers on 127.0.0.1.
#include <string>

namespace net {

// Answers a plain GET with the caller's public address as the whole text body.
inline constexpr const char* PUBLIC_IP_URL = "https://api.ipify.org";
// Answers GET /json/<address> with status, city, country and isp. Plain HTTP: its free
// service has no HTTPS (that is for paying keys), and the answer only fills a line of
// the log window, so a forged one can mislead but never reach further.
inline constexpr const char* GEOLOCATION_URL = "http://ip-api.com";
// Where a UDP socket is "connected" to learn the outgoing address; nothing is sent.
inline constexpr const char* LOCAL_IP_PROBE = "8.8.8.8";
// The maker's update server: /celvara/version.json and the installers below it. HTTPS
// only, no "/" at the end.
inline constexpr const char* UPDATE_BASE_URL = "https://www.celvara.es";

struct Endpoints {
  std::string public_ip_url = PUBLIC_IP_URL;
  std::string local_ip_probe = LOCAL_IP_PROBE;
  std::string geolocation_url = GEOLOCATION_URL;  // no "/" at the end
  std::string update_base_url = UPDATE_BASE_URL;
};

}  // namespace net
