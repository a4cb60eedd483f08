#pragma once
// A scripted LAN of UPnP devices in place of the real client: what each device offers,
// how its services answer (a small port-mapping table by default), and a record of every
// request in order. Thread-safe: the panel calls it from its worker thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/upnp_client.hpp"

namespace testing_support {

using net::upnp::Arguments;
using net::upnp::CallResult;

inline const std::vector<std::string> IGD_ACTIONS = {
    "GetExternalIPAddress", "AddPortMapping", "DeletePortMapping", "GetSpecificPortMappingEntry"};

class FakeLan {
 public:
  // How a service answers a call; the default keeps a table of mappings as a router does.
  using Answer = std::function<CallResult(const std::string& action, const Arguments& arguments)>;

  struct Mapping {
    std::string internal_client;
    std::string internal_port;
    std::string lease;
  };

  struct Service {
    std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
    std::string control;  // its address, unique in the LAN
    std::optional<std::vector<std::string>> actions = IGD_ACTIONS;
    bool actions_fail = false;
    int refuse_add = 0;           // a UPnP error code AddPortMapping answers with; 0: accepts
    bool only_permanent = false;  // refuses any lease time with 725
    Answer answer;                // set: answers instead of the table
    std::map<std::string, Mapping> table;  // external port -> mapping
  };

  struct Device {
    std::string location;
    std::string name = "Router";
    bool describe_fails = false;
    std::vector<Service> services;
  };

  struct Request {
    std::string what;    // "discover", "describe", "actions" or the action's name
    std::string target;  // the bind address, location or control address
    Arguments arguments;
  };

  // One device with one IGD service at index n, as most homes have.
  static Device router(int n = 1) {
    Device device;
    device.location = "http://192.168.1." + std::to_string(n) + ":5000/rootDesc.xml";
    device.name = "Router " + std::to_string(n);
    Service service;
    service.control = "http://192.168.1." + std::to_string(n) + ":5000/ctl/IPConn";
    device.services.push_back(service);
    return device;
  }

  void add(Device device) {
    std::lock_guard lock(state_->mutex);
    state_->devices.push_back(std::move(device));
  }
  // What a bound and a default discovery find: every device, unless switched off.
  void found_by(bool bound, bool by_default) {
    std::lock_guard lock(state_->mutex);
    state_->bound_finds = bound;
    state_->default_finds = by_default;
  }
  // Changes a service in place (found by its control address).
  void with_service(const std::string& control, const std::function<void(Service&)>& change) {
    std::lock_guard lock(state_->mutex);
    if (Service* service = state_->find(control)) change(*service);
  }
  std::optional<Mapping> mapping(const std::string& control, int port) const {
    std::lock_guard lock(state_->mutex);
    const Service* service = state_->find(control);
    if (service == nullptr) return std::nullopt;
    const auto found = service->table.find(std::to_string(port));
    if (found == service->table.end()) return std::nullopt;
    return found->second;
  }

  // Holds every AddPortMapping until release(), to look at the panel meanwhile.
  void hold_mappings() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->holding = false;
    }
    state_->released.notify_all();
  }
  int held() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
  }
  // Only the requests of one kind, by their target.
  std::vector<std::string> targets(const std::string& what) const {
    std::vector<std::string> found;
    for (const Request& request : requests()) {
      if (request.what == what) found.push_back(request.target);
    }
    return found;
  }
  void forget_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
  }
  std::vector<std::string> local_addresses() const {
    std::lock_guard lock(state_->mutex);
    return state_->clients;
  }

  net::upnp::ClientFactory factory() const {
    auto state = state_;
    return [state](const std::string& local_address) -> std::unique_ptr<net::upnp::Client> {
      {
        std::lock_guard lock(state->mutex);
        state->clients.push_back(local_address);
      }
      return std::make_unique<Client>(state);
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<Device> devices;
    bool bound_finds = true;
    bool default_finds = true;
    bool holding = false;
    int waiting = 0;
    std::vector<Request> requests;
    std::vector<std::string> clients;

    Service* find(const std::string& control) {
      for (Device& device : devices) {
        for (Service& service : device.services) {
          if (service.control == control) return &service;
        }
      }
      return nullptr;
    }
  };

  static std::string value(const Arguments& arguments, const std::string& name) {
    for (const auto& [key, text] : arguments) {
      if (key == name) return text;
    }
    return {};
  }

  static CallResult refusal(int code, const std::string& text) {
    return {false, code, std::to_string(code) + " " + text, {}};
  }

  // The answer of a router's port-mapping table.
  static CallResult table_answer(Service& service, const std::string& action,
                                 const Arguments& arguments) {
    const std::string port = value(arguments, "NewExternalPort");
    if (action == "AddPortMapping") {
      if (service.refuse_add != 0) return refusal(service.refuse_add, "Refused");
      if (service.only_permanent && value(arguments, "NewLeaseDuration") != "0") {
        return refusal(725, "OnlyPermanentLeasesSupported");
      }
      const std::string client = value(arguments, "NewInternalClient");
      const auto found = service.table.find(port);
      if (found != service.table.end() && found->second.internal_client != client) {
        return refusal(718, "ConflictInMappingEntry");
      }
      service.table[port] = {client, value(arguments, "NewInternalPort"),
                             value(arguments, "NewLeaseDuration")};
      return {true, 0, "", {}};
    }
    const auto found = service.table.find(port);
    if (found == service.table.end()) return refusal(714, "NoSuchEntryInArray");
    if (action == "DeletePortMapping") {
      service.table.erase(found);
      return {true, 0, "", {}};
    }
    if (action == "GetSpecificPortMappingEntry") {
      return {true,
              0,
              "",
              {{"NewInternalClient", found->second.internal_client},
               {"NewInternalPort", found->second.internal_port},
               {"NewLeaseDuration", found->second.lease}}};
    }
    return refusal(401, "Invalid Action");
  }

  class Client final : public net::upnp::Client {
   public:
    explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::vector<std::string> discover(const std::string& bind_address) override {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back({"discover", bind_address, {}});
      std::vector<std::string> found;
      if (bind_address.empty() ? state_->default_finds : state_->bound_finds) {
        for (const Device& device : state_->devices) found.push_back(device.location);
      }
      return found;
    }

    net::upnp::Device describe(const std::string& location) override {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back({"describe", location, {}});
      for (const Device& device : state_->devices) {
        if (device.location != location) continue;
        if (device.describe_fails) throw net::upnp::Error("HTTP 404");
        net::upnp::Device described{device.location, device.name, {}};
        for (const Service& service : device.services) {
          described.services.push_back({service.type, service.control, service.control + ".xml"});
        }
        return described;
      }
      throw net::upnp::Error("Couldn't connect to server");
    }

    std::optional<std::vector<std::string>> actions(const net::upnp::Service& wanted) override {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back({"actions", wanted.control_url, {}});
      Service* service = state_->find(wanted.control_url);
      if (service == nullptr || service->actions_fail) throw net::upnp::Error("HTTP 500");
      return service->actions;
    }

    CallResult call(const net::upnp::Service& wanted, const std::string& action,
                    const Arguments& arguments) override {
      std::unique_lock lock(state_->mutex);
      state_->requests.push_back({action, wanted.control_url, arguments});
      if (action == "AddPortMapping" && state_->holding) {
        ++state_->waiting;
        // Bounded, so a client that wrongly waits for this on the GUI thread fails a test
        // instead of hanging it.
        state_->released.wait_for(lock, std::chrono::seconds(10),
                                  [this] { return !state_->holding; });
        --state_->waiting;
      }
      Service* service = state_->find(wanted.control_url);
      if (service == nullptr) return {false, 0, "Couldn't connect to server", {}};
      if (service->answer) return service->answer(action, arguments);
      return table_answer(*service, action, arguments);
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
