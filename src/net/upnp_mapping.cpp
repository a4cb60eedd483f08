/*
 * Gets a router to forward a TCP port to this PC, renews that and takes it back. setup walks the
 * discovered devices and their services until one accepts, then keeps that service in
 * upnp_service_ and its client in upnp_. renew and remove try the kept service first and fall back
 * to a new walk. session_ ties them together: setup opens it, remove closes it, and renew does
 * nothing outside it. No lock guards this state, so calls on one Mapping must not overlap.
 */
#include "net/upnp_mapping.hpp"

#include <algorithm>
#include <iostream>

#include "net/upnp_text.hpp"
#include "net/upnp_url.hpp"

namespace net::upnp {
namespace {

using Clock = std::chrono::steady_clock;

bool offers(const std::vector<std::string>& actions, const char* name) {
  return std::find(actions.begin(), actions.end(), name) != actions.end();
}

// Only an address on a network can be forwarded to: never loopback, never "any".
bool forwardable(const std::string& address) {
  // rfind at position 0 is a prefix test, so the whole 127 range is refused and not just one
  // address.
  return is_ipv4_literal(address) && address.rfind("127.", 0) != 0 && address != "0.0.0.0";
}

// Both parts go through printable here, so callers join the result into their lines as it is.
std::string device_text(const Device& device) {
  if (device.friendly_name.empty()) return printable(device.location);
  return printable(device.friendly_name) + " (" + printable(device.location) + ")";
}

// These three arguments identify a mapping on the router, so adding, querying and deleting must
// all send the same ones. An empty NewRemoteHost stands for any remote host.
Arguments port_key(int port) {
  return {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(port)}, {"NewProtocol", "TCP"}};
}

}  // namespace

void print_line(const std::string& line) {
  // One write per line, so lines from this thread and the GUI thread never interleave.
  std::cout << (line + "\n") << std::flush;
}

Mapping::Mapping(ClientFactory factory, int lease_seconds, Say say,
                 std::chrono::milliseconds walk_limit)
    : factory_(std::move(factory)),
      lease_seconds_(lease_seconds),
      say_(std::move(say)),
      walk_limit_(walk_limit) {}

// The client may be null when the factory throws, but locations is then empty, so the walks, which
// use the client only inside their loops over locations, never reach it. The second attempt takes
// a fresh client instead of reusing the first.
Mapping::Found Mapping::discover(const std::string& local_address) {
  Found found;
  // A failed attempt counts as no devices, so the next one is tried.
  try {
    found.client = factory_(local_address);
    found.locations = found.client->discover(local_address);
  } catch (const std::exception&) {
    found.locations.clear();
  }
  if (!found.locations.empty()) return found;
  try {
    found.client = factory_(local_address);
    found.locations = found.client->discover("");
  } catch (const std::exception&) {
    found.locations.clear();
  }
  return found;
}

// lease goes in as the wanted seconds and comes out as the value last asked for: 3600 stays 3600
// when accepted, and becomes 0 after error 725, even if the second call fails too. Callers should
// therefore trust it only when the result is ok.
CallResult Mapping::add(Client& client, const Service& service, int port,
                        const std::string& local_address, int& lease) {
  const auto arguments = [&](int seconds) {
    Arguments list = port_key(port);
    list.insert(list.end(), {{"NewInternalPort", std::to_string(port)},
                             {"NewInternalClient", local_address},
                             {"NewEnabled", "1"},
                             {"NewPortMappingDescription", MAPPING_DESCRIPTION},
                             {"NewLeaseDuration", std::to_string(seconds)}});
    return list;
  };
  CallResult result = client.call(service, "AddPortMapping", arguments(lease));
  if (!result.ok && result.error_code == ERROR_ONLY_PERMANENT_LEASES && lease != 0) {
    // The router knows no lease time: a permanent mapping is the only one it makes.
    lease = 0;
    result = client.call(service, "AddPortMapping", arguments(lease));
  }
  return result;
}

Outcome Mapping::setup(int port, const std::string& local_address) {
  // Stored before anything can fail, so that renew can repeat a setup that found no router, with
  // the same port and address.
  session_ = true;
  port_ = port;
  local_address_ = local_address;
  // Forgotten before the walk, so a setup that fails leaves has_service false and renew does not
  // go back to the old service.
  upnp_service_.reset();
  if (!forwardable(local_address)) {
    say_("UPnP Error: sin dirección en la red local (" + printable(local_address) + ")");
    return {};
  }
  // The clock starts before discovery, so the time spent there counts too. The limit is tested
  // only between devices and services: a call already under way is not cut short, and the walk can
  // overrun by that much.
  const auto deadline = Clock::now() + walk_limit_;
  const auto late = [&] {
    if (Clock::now() <= deadline) return false;
    say_("UPnP Error: los routers no respondieron a tiempo");
    return true;
  };
  try {
    Found found = discover(local_address);
    upnp_ = std::move(found.client);
    for (const std::string& location : found.locations) {
      if (late()) return {};
      Device device;
      try {
        device = upnp_->describe(location);
      } catch (const std::exception& error) {
        // One unreadable device on the LAN does not stand in the way of the router.
        say_("UPnP Error: " + printable(location) + ": " + printable(error.what()));
        continue;
      }
      const std::string name = device_text(device);
      for (const Service& service : device.services) {
        if (late()) return {};
        std::optional<std::vector<std::string>> actions;
        try {
          actions = upnp_->actions(service);
        } catch (const std::exception& error) {
          say_("UPnP Error: " + name + ": " + printable(error.what()));
          continue;
        }
        if (!actions || !offers(*actions, "AddPortMapping")) continue;
        // A fresh copy for each service, so one router that insists on a permanent mapping does
        // not make the next be asked for one.
        int lease = lease_seconds_;
        const CallResult result = add(*upnp_, service, port, local_address, lease);
        if (result.ok) {
          // can_query is kept so that a later removal need not read the action list again, and
          // lease holds what was granted, which may be 0 although lease_seconds_ is not.
          upnp_service_ = Remembered{.service = service,
                                     .device = name,
                                     .can_query = offers(*actions, "GetSpecificPortMappingEntry"),
                                     .port = port,
                                     .local_address = local_address,
                                     .lease = lease};
          return {true, lease == 0};
        }
        say_("Error UPnP en " + name + ": " + printable(result.error));
      }
    }
  } catch (const std::exception& error) {
    say_("UPnP Error: " + printable(error.what()));
  }
  return {};
}

Outcome Mapping::renew() {
  if (!session_) return {};
  if (upnp_service_ && upnp_) {
    Remembered& remembered = *upnp_service_;
    // A permanent mapping does not run out, so the router is not called at all.
    if (remembered.lease == 0) return {true, true};
    // Worked on as a copy: the remembered lease changes only once the router has accepted the new
    // one.
    int lease = remembered.lease;
    const CallResult result =
        add(*upnp_, remembered.service, remembered.port, remembered.local_address, lease);
    if (result.ok) {
      remembered.lease = lease;
      return {true, lease == 0};
    }
    say_("Error UPnP en " + remembered.device + ": " + printable(result.error));
  }
  // Reached when the router refused or when no earlier setup succeeded; the new walk replaces both
  // the client and the remembered service.
  return setup(port_, local_address_);
}

// error is set only when the query itself failed for a reason other than a missing entry. Without
// the query action the answer is unknown and error stays empty, which remove_everywhere uses to
// stay silent.
Mapping::Holder Mapping::holder(Client& client, const Service& service, bool can_query, int port,
                                const std::string& local_address, std::string& error) {
  if (!can_query) return Holder::unknown;
  const CallResult entry = client.call(service, "GetSpecificPortMappingEntry", port_key(port));
  if (entry.ok) {
    // A missing argument reads as empty text, so an entry without an internal port can never count
    // as ours.
    const auto value = [&](const char* key) {
      const auto found = entry.values.find(key);
      return found == entry.values.end() ? std::string() : found->second;
    };
    // Both must match: port 8080 forwarded to this PC but to its port 80 counts as another holder
    // when 8080 is asked about.
    const bool ours = value("NewInternalClient") == local_address &&
                      value("NewInternalPort") == std::to_string(port);
    return ours ? Holder::us : Holder::other;
  }
  if (entry.error_code == ERROR_NO_SUCH_ENTRY) return Holder::nobody;
  error = entry.error;
  return Holder::unknown;
}

// Needs both upnp_service_ and upnp_ to be set, which remove tests first. True means that nothing
// is left to delete on that service; false sends remove on to the full walk.
bool Mapping::remove_remembered(int port) {
  Remembered& remembered = *upnp_service_;
  std::string error;
  const Holder held = holder(*upnp_, remembered.service, remembered.can_query, port,
                             remembered.local_address, error);
  if (held == Holder::nobody) {
    upnp_service_.reset();  // gone already: it expired, or the router restarted
    return true;
  }
  if (held == Holder::other) {
    say_("Error borrando UPnP directo: el puerto " + std::to_string(port) +
         " ya se redirige a otro equipo");
    return false;
  }
  // Ours, or a router that cannot tell: it is the mapping we made.
  const CallResult result = upnp_->call(remembered.service, "DeletePortMapping", port_key(port));
  // An entry that vanished between the query and this call is as good as deleted.
  if (result.ok || result.error_code == ERROR_NO_SUCH_ENTRY) {
    // remembered refers into upnp_service_, so nothing may read it after this reset.
    upnp_service_.reset();
    return true;
  }
  say_("Error borrando UPnP directo: " + printable(result.error));
  return false;
}

// Works with a client of its own and leaves upnp_ alone. Unlike setup it does not stop at the
// first success, since more than one service may hold the port for this PC.
void Mapping::remove_everywhere(int port, const std::string& local_address) {
  const auto deadline = Clock::now() + walk_limit_;
  const auto late = [&] {
    if (Clock::now() <= deadline) return false;
    say_("Error eliminando UPnP: los routers no respondieron a tiempo");
    return true;
  };
  Found found = discover(local_address);
  for (const std::string& location : found.locations) {
    if (late()) return;
    Device device;
    try {
      device = found.client->describe(location);
    } catch (const std::exception& error) {
      say_("Error eliminando UPnP: " + printable(location) + ": " + printable(error.what()));
      continue;
    }
    const std::string name = device_text(device);
    for (const Service& service : device.services) {
      if (late()) return;
      std::optional<std::vector<std::string>> actions;
      try {
        actions = found.client->actions(service);
      } catch (const std::exception& error) {
        say_("Error eliminando UPnP: " + name + ": " + printable(error.what()));
        continue;
      }
      if (!actions || !offers(*actions, "DeletePortMapping")) continue;
      std::string error;
      const Holder held =
          holder(*found.client, service, offers(*actions, "GetSpecificPortMappingEntry"), port,
                 local_address, error);
      // Only what is provably ours: the same port may be forwarded to another host,
      // and a router that cannot say whose it is lets a lease of ours run out instead.
      if (held != Holder::us) {
        // A port held by another host, or by nobody, leaves error empty and is passed over without
        // a line.
        if (!error.empty()) say_("Error borrando UPnP en " + name + ": " + printable(error));
        continue;
      }
      const CallResult result = found.client->call(service, "DeletePortMapping", port_key(port));
      if (!result.ok && result.error_code != ERROR_NO_SUCH_ENTRY) {
        say_("Error borrando UPnP en " + name + ": " + printable(result.error));
      }
    }
  }
}

void Mapping::remove(int port, const std::string& local_address) {
  // Cleared first, so a later renew cannot bring the mapping back even if the removal below fails.
  session_ = false;
  try {
    // The order of the tests matters: remove_remembered uses the service and the client without
    // checking either.
    if (upnp_service_ && upnp_ && remove_remembered(port)) return;
    remove_everywhere(port, local_address);
  } catch (const std::exception& error) {
    say_("Error eliminando UPnP: " + printable(error.what()));
  }
}

}  // namespace net::upnp
