#pragma once
// The shipping UPnP client: SSDP discovery by miniupnpc, then the device's documents and
// its action calls over bounded HTTP, read with the XML library.
#include <cstddef>
#include <memory>
#include <string>

#include "net/upnp_client.hpp"

namespace net::upnp {

inline constexpr int DISCOVERY_MS = 2000;  // how long one discovery waits for answers
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 256 * 1024;
inline constexpr std::size_t MAX_SOAP_ANSWER_BYTES = 32 * 1024;

// A client whose HTTP connections leave from local_address (empty: the system's choice).
std::unique_ptr<Client> make_igd_client(const std::string& local_address);

}  // namespace net::upnp
