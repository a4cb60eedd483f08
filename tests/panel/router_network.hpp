#pragma once
// A home network of its own for the router tests, made of network namespaces: the LAN
// (192.168.77.0/24: the panel under test and its server), a gateway that runs Debian's
// miniupnpd with its own configuration, nftables rules and lease file, and an
// "internet" host on the gateway's WAN side. Nothing in it reaches any other network.
// Everything it made (namespaces, the daemon by its pid, its folder) goes with it.
#include <QProcess>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace panel_test {

struct RouterSetup {
  std::string wan_address = "45.77.0.1";  // the gateway's WAN side, /24
  std::string internet_address = "45.77.0.2";
  // The daemon's permission rules, in its own syntax.
  std::vector<std::string> rules = {"allow 1024-65535 192.168.77.0/24 1024-65535",
                                    "deny 0-65535 0.0.0.0/0 0-65535"};
  // false: the gateway sends no UDP but what carries SSDP_MARK, so the daemon's own SSDP
  // answers never reach the LAN (a second device in the gateway answers instead).
  bool daemon_answers_ssdp = true;
};

class RouterNetwork {
 public:
  static constexpr const char* LAN_ADDRESS = "192.168.77.2";
  static constexpr const char* GATEWAY_ADDRESS = "192.168.77.1";
  static constexpr int DAEMON_PORT = 5555;
  static constexpr int SSDP_MARK = 0x77;

  // Why such a network cannot be made here (not root, a tool or a kernel feature
  // missing); empty when it can.
  static std::string unavailable();

  // Throws std::runtime_error, saying what failed, when the network or daemon cannot start.
  explicit RouterNetwork(RouterSetup setup = {});
  ~RouterNetwork();
  RouterNetwork(const RouterNetwork&) = delete;
  RouterNetwork& operator=(const RouterNetwork&) = delete;

  const RouterSetup& setup() const { return setup_; }
  std::string daemon_location() const;
  // Runs fn on a thread of its own inside the LAN, gateway or internet namespace.
  void in_lan(const std::function<void()>& fn) const { run_in(lan_, fn); }
  void in_gateway(const std::function<void()>& fn) const { run_in(gateway_, fn); }
  void in_internet(const std::function<void()>& fn) const { run_in(internet_, fn); }
  // A thread that lives inside the gateway (for a second device the test serves there).
  std::thread gateway_thread(std::function<void()> fn) const;
  // Moves the calling thread into the LAN and back: whatever it starts afterwards (the
  // panel's worker, the server child) is in the LAN too.
  void enter_lan();
  void leave_lan();

  // The daemon's lease file: one line per mapping, "TCP:port:client:port:expiry:description".
  std::vector<std::string> leases() const;
  std::string daemon_log() const;

 private:
  static void run_in(const std::string& name, const std::function<void()>& fn);
  void build();
  void start_daemon();
  void tear_down();

  RouterSetup setup_;
  std::string lan_, gateway_, internet_;
  std::filesystem::path dir_;
  std::vector<std::string> made_;  // namespaces created, to delete
  std::unique_ptr<QProcess> daemon_;
  int home_namespace_ = -1;  // the calling thread's own, while it is in the LAN
};

// GET of path at host:port from the internet host: the status, or -1 when the
// connection is refused or nothing answers; the body into *body.
int get_from_internet(const RouterNetwork& network, const std::string& host, int port,
                      const std::string& path, std::string* body = nullptr);

}  // namespace panel_test
