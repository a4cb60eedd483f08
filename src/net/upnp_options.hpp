#pragma once
// How the panel maps its port on the router; the defaults are the shipping ones, tests
// put in their own client and shorter leases.
#include <functional>
#include <string>

#include "net/upnp_client.hpp"
#include "net/upnp_mapping.hpp"

namespace net::upnp {

struct Options {
  ClientFactory client;  // empty: the routers on the LAN, by SSDP and SOAP
  int lease_seconds = LEASE_SECONDS;
  Say say;  // the diagnostic lines; empty: standard output
};

}  // namespace net::upnp
