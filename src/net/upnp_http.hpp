#pragma once
// HTTP to a device on the LAN, with limits that hold whatever the device does: a size
// cap on the answer, a time limit on the whole exchange, no redirects, no proxy.
#include <cstddef>
#include <string>

namespace net::upnp {

inline constexpr long HTTP_TIMEOUT_MS = 3000;
inline constexpr long HTTP_CONNECT_TIMEOUT_MS = 2000;

struct HttpRequest {
  std::string url;             // checked by url_host before it gets here
  std::string source_address;  // our end of the connection; empty: the system's choice
  std::string soap_action;     // set: a POST of body with the SOAP headers; empty: a GET
  std::string body;
  std::size_t max_bytes = 0;  // the answer's body may not be larger
  long timeout_ms = HTTP_TIMEOUT_MS;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// Once per process before the first exchange or discovery (on Windows it also starts
// the sockets layer, which miniupnpc's discovery needs as well).
void start_http();

// Throws Error with the reason when no complete answer within the limits came back.
HttpAnswer http_exchange(const HttpRequest& request);

}  // namespace net::upnp
