#pragma once
// The router port mapping: ask the routers on the LAN to forward the server's TCP port
// to this PC, renew that while the server runs, and take it back when it stops.
// Blocking; the panel runs it on a thread of its own (upnp_worker.hpp).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/upnp_client.hpp"

namespace net::upnp {

inline constexpr const char* MAPPING_DESCRIPTION = "Celvara";
// A mapping lives an hour unless renewed, so a panel that is killed, or a PC that loses
// power, leaves no door open for good.
inline constexpr int LEASE_SECONDS = 3600;
inline constexpr int ERROR_NO_SUCH_ENTRY = 714;
inline constexpr int ERROR_ONLY_PERMANENT_LEASES = 725;
// A whole walk over the routers stops here, whatever they do.
inline constexpr std::chrono::seconds WALK_TIME_LIMIT{30};

using Say = std::function<void(const std::string& line)>;

// Prints the line on standard output, as the panel's other diagnostics.
void print_line(const std::string& line);

struct Outcome {
  bool mapped = false;
  bool permanent = false;  // the router takes no lease time: nothing to renew
};

class Mapping {
 public:
  Mapping(ClientFactory factory, int lease_seconds, Say say = print_line,
          std::chrono::milliseconds walk_limit = WALK_TIME_LIMIT);

  // Discovery bound to local_address, else with default binding; then every device and
  // service in order until one accepts AddPortMapping of port to local_address.
  Outcome setup(int port, const std::string& local_address);
  // The same call again on the service that accepted; should it refuse, a new walk.
  // Nothing happens after a removal.
  Outcome renew();
  // DeletePortMapping on the service that accepted, else on every service found that
  // holds the port for this PC; another host's mapping of the port is left alone.
  void remove(int port, const std::string& local_address);

  bool has_service() const { return upnp_service_.has_value(); }

 private:
  struct Remembered {
    Service service;
    std::string device;  // as the lines write it
    bool can_query = false;
    int port = 0;
    std::string local_address;
    int lease = 0;
  };
  struct Found {
    std::unique_ptr<Client> client;
    std::vector<std::string> locations;
  };
  enum class Holder { us, nobody, other, unknown };

  Found discover(const std::string& local_address);
  CallResult add(Client& client, const Service& service, int port, const std::string& local_address,
                 int& lease);
  Holder holder(Client& client, const Service& service, bool can_query, int port,
                const std::string& local_address, std::string& error);
  bool remove_remembered(int port);
  void remove_everywhere(int port, const std::string& local_address);

  ClientFactory factory_;
  int lease_seconds_;
  Say say_;
  std::chrono::milliseconds walk_limit_;
  std::unique_ptr<Client> upnp_;            // the client of the last setup
  std::optional<Remembered> upnp_service_;  // the service that accepted the last mapping
  bool session_ = false;                    // from a setup until the removal
  int port_ = 0;
  std::string local_address_;
};

}  // namespace net::upnp
