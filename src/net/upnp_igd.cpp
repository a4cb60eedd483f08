#include "net/upnp_igd.hpp"

#include <miniupnpc/miniupnpc.h>

#include <algorithm>

#include "net/upnp_description.hpp"
#include "net/upnp_http.hpp"
#include "net/upnp_soap.hpp"
#include "net/upnp_url.hpp"

namespace net::upnp {
namespace {

// What a router answers to. Not "upnp:rootdevice": every television and printer on the
// LAN answers that, and none of them forwards ports.
const char* const SEARCH_TYPES[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    nullptr,
};
constexpr std::size_t MAX_DEVICES = 16;
constexpr unsigned char SSDP_TTL = 2;  // the LAN and no further

class IgdClient final : public Client {
 public:
  explicit IgdClient(std::string local_address) : local_address_(std::move(local_address)) {
    start_http();
  }

  std::vector<std::string> discover(const std::string& bind_address) override {
    int error = 0;
    // An empty MiniSSDPd socket path: ask the network, not a daemon of this machine.
    UPNPDev* found = upnpDiscoverDevices(SEARCH_TYPES, DISCOVERY_MS,
                                         bind_address.empty() ? nullptr : bind_address.c_str(), "",
                                         UPNP_LOCAL_PORT_ANY, 0, SSDP_TTL, &error, 1);
    std::vector<std::string> locations;
    for (UPNPDev* device = found; device != nullptr; device = device->pNext) {
      const std::string location = device->descURL;
      // One answer per search type: each device once, and only at an address we accept.
      if (!url_host(location)) continue;
      if (std::find(locations.begin(), locations.end(), location) == locations.end()) {
        locations.push_back(location);
      }
    }
    freeUPNPDevlist(found);
    // The library keeps the latest answer first.
    std::reverse(locations.begin(), locations.end());
    if (locations.size() > MAX_DEVICES) locations.resize(MAX_DEVICES);
    return locations;
  }

  Device describe(const std::string& location) override {
    if (!url_host(location)) throw Error("dirección de descripción no válida");
    const HttpAnswer answer = get(location);
    return parse_device_description(answer.body, location);
  }

  std::optional<std::vector<std::string>> actions(const Service& service) override {
    if (service.scpd_url.empty()) return std::nullopt;
    return parse_action_list(get(service.scpd_url).body);
  }

  CallResult call(const Service& service, const std::string& action,
                  const Arguments& arguments) override {
    HttpRequest request;
    request.url = service.control_url;
    request.source_address = local_address_;
    request.soap_action = service.service_type + "#" + action;
    request.body = soap_envelope(service.service_type, action, arguments);
    request.max_bytes = MAX_SOAP_ANSWER_BYTES;
    try {
      const HttpAnswer answer = http_exchange(request);
      return read_soap_answer(answer.status, answer.body, action);
    } catch (const Error& error) {
      return {false, 0, error.what(), {}};
    }
  }

 private:
  HttpAnswer get(const std::string& url) const {
    HttpRequest request;
    request.url = url;
    request.source_address = local_address_;
    request.max_bytes = MAX_DESCRIPTION_BYTES;
    HttpAnswer answer = http_exchange(request);
    if (answer.status != 200) throw Error("HTTP " + std::to_string(answer.status));
    return answer;
  }

  std::string local_address_;
};

}  // namespace

std::unique_ptr<Client> make_igd_client(const std::string& local_address) {
  return std::make_unique<IgdClient>(local_address);
}

}  // namespace net::upnp
