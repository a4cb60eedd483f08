#pragma once
// What the port mapping asks of a UPnP client: find the routers on the LAN, read a
// router's services and their actions, call an action. The shipping client speaks SSDP
// and SOAP to the router; the panel's tests put their own in its place.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace net::upnp {

// A device answered with something we cannot use: an unreadable description, a
// refused connection, a time-out. The text says which, for the diagnostic lines.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Service {
  std::string service_type;  // urn:schemas-upnp-org:service:WANIPConnection:1
  std::string control_url;   // absolute, on the device's own host
  std::string scpd_url;      // absolute, on the device's own host; may be empty
};

struct Device {
  std::string location;       // where its description was read
  std::string friendly_name;  // as the device calls itself
  // The root device's services, then those of its embedded devices, in document order.
  std::vector<Service> services;
};

using Arguments = std::vector<std::pair<std::string, std::string>>;

struct CallResult {
  bool ok = false;
  int error_code = 0;                         // the router's UPnP error code; 0 when it gave none
  std::string error;                          // why the call failed, for the diagnostic lines
  std::map<std::string, std::string> values;  // the answer's arguments when ok
};

class Client {
 public:
  virtual ~Client() = default;
  // Description addresses of the devices that answered, in the order found, each once.
  // bind_address empty: the system's default binding. Nothing when discovery failed.
  virtual std::vector<std::string> discover(const std::string& bind_address) = 0;
  // Throws Error when the description cannot be read.
  virtual Device describe(const std::string& location) = 0;
  // The service's action names; nullopt when it publishes no action list. Throws Error.
  virtual std::optional<std::vector<std::string>> actions(const Service& service) = 0;
  // A refusal by the router and a failed exchange both come back as !ok, never thrown.
  virtual CallResult call(const Service& service, const std::string& action,
                          const Arguments& arguments) = 0;
};

// A fresh client whose connections leave from local_address, this PC's LAN address.
using ClientFactory = std::function<std::unique_ptr<Client>(const std::string& local_address)>;

}  // namespace net::upnp
