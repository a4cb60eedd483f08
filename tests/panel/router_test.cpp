// The router port mapping against a real router daemon: Debian's miniupnpd on a gateway
// of network namespaces made by this test (router_network.hpp), the panel and its
// server on the LAN side, a client on the internet side. Needs root; without it every
// case is skipped, saying why.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <mutex>

#include <httplib.h>

#include "net/upnp_igd.hpp"
#include "net/upnp_mapping.hpp"
#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "router_network.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::PanelSandbox;
using panel_test::RouterNetwork;
using panel_test::RouterSetup;

namespace {

// Upper bound only: the waits that use it poll and go on as soon as their condition holds, so a
// long value costs time only when a case is about to fail.
constexpr int MAPPING_WAIT_MS = 15000;

// The test's GUI thread inside the LAN for as long as it lives.
struct InLan {
  // Each case declares this after the network and before the sandbox and the app. Destruction runs
  // in reverse, so the app ends while the thread is still in the LAN, and the thread is back home
  // before the network is torn down.
  explicit InLan(RouterNetwork& network) : network(network) { network.enter_lan(); }
  ~InLan() { network.leave_lan(); }
  RouterNetwork& network;
};

// Diagnostic lines, written by the panel's worker thread.
class Lines {
 public:
  // The returned function keeps a pointer to this object, so a Lines must outlive the app that
  // reports into it; the cases declare it before the app for that reason.
  net::upnp::Say sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  // Returns a copy made under the lock, so a comparison works on a fixed snapshot even if the
  // worker adds a line meanwhile.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Takes the sandbox's options and changes only the UPnP client, its diagnostic sink and the
// address used to find the local IP. A case may adjust the result further before it builds the
// app, as the lease test does.
panel::AppOptions options_for(const PanelSandbox& sandbox, const RouterNetwork& network,
                              Lines& lines) {
  auto options = sandbox.options();
  options.upnp.client = {};  // the shipping client: SSDP and SOAP to the routers found
  options.upnp.say = lines.sink();
  // Any address behind the default route; a UDP connect sends nothing there.
  options.endpoints.local_ip_probe = network.setup().internet_address;
  return options;
}

QString state_text(panel::App& app) {
  auto* card = panel_test::find<QFrame>(app, "address_card_2");
  auto* label = card == nullptr ? nullptr : card->findChild<QLabel*>("upnp_state");
  return label == nullptr ? QString("<none>") : label->text();
}

// The colon that ends the prefix matters: for port 808, "TCP:808:" does not match a line starting
// "TCP:8080:". An empty result means the daemon holds no TCP mapping for that port, which the
// cases use as their sign of removal.
std::string lease_of(const RouterNetwork& network, int port) {
  const std::string prefix = "TCP:" + std::to_string(port) + ":";
  for (const std::string& line : network.leases()) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

// The expiry time the daemon keeps for the mapping (the fifth field of its lease line).
long long lease_expiry(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(':', at + 1);
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + 1);
}

// Asks at the gateway's WAN address, so the request has to pass the port forwarding. The password
// field is checked as well as the status, so a 200 from something other than the sign-in page does
// not count.
bool reaches_sign_in(const RouterNetwork& network, int port) {
  std::string body;
  return panel_test::get_from_internet(network, network.setup().wan_address, port, "/login",
                                       &body) == 200 &&
         body.find("name=\"password\"") != std::string::npos;
}

// An HTTP answer with any status makes this false, even an error page: it holds only when no
// connection or answer came back.
bool refused(const RouterNetwork& network, int port) {
  return panel_test::get_from_internet(network, network.setup().wan_address, port, "/login") == -1;
}

// A second device in the gateway: its description lists a service that refuses every
// mapping, then the daemon's own service. With the daemon's own SSDP answers dropped,
// it is the only device found, so its first service is always asked first.
class TwoServiceDevice {
 public:
  // Has to differ from DAEMON_PORT, as both listen on the gateway's address.
  static constexpr int PORT = 5600;

  // The handlers are set before the thread starts. The sockets are opened on that thread, because
  // a socket belongs to the network namespace of the thread that creates it. The constructor
  // returns only once both binds have been tried, so ok() is final from then on.
  explicit TwoServiceDevice(const RouterNetwork& network) {
    const std::string daemon = "http://" + std::string(RouterNetwork::GATEWAY_ADDRESS) + ":" +
                               std::to_string(RouterNetwork::DAEMON_PORT);
    http_.Get("/two.xml", [daemon](const httplib::Request&, httplib::Response& res) {
      const std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
      // The refusing service has relative URLs, which lead back to this device, while the second
      // one has absolute URLs to the daemon. A mapping made through the second service is
      // therefore a real one and appears in the daemon's lease file.
      res.set_content(
          "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
          "<friendlyName>Dos servicios</friendlyName><serviceList>"
          "<service><serviceType>" +
              type +
              "</serviceType><controlURL>/refuses</controlURL>"
              "<SCPDURL>/refuses.xml</SCPDURL></service>"
              "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
              "<controlURL>" +
              daemon + "/ctl/IPConn</controlURL><SCPDURL>" + daemon +
              "/WANIPCn.xml</SCPDURL></service>"
              "</serviceList></device></root>",
          "text/xml");
    });
    // Lists both mapping actions, so this description gives no reason to pass over the service;
    // the refusal comes only from the POST below.
    http_.Get("/refuses.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<scpd><actionList><action><name>AddPortMapping</name></action>"
          "<action><name>DeletePortMapping</name></action></actionList></scpd>",
          "text/xml");
    });
    // Counts every POST to this control URL, whatever action it carries. UPnP reports a failed
    // action as a SOAP fault with status 500; the code and description here are the "718
    // ConflictInMappingEntry" the test expects in the diagnostic line.
    http_.Post("/refuses", [this](const httplib::Request&, httplib::Response& res) {
      ++refusals_;
      res.status = 500;
      res.set_content(
          "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
          "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
          "<UPnPError><errorCode>718</errorCode><errorDescription>ConflictInMappingEntry"
          "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>",
          "text/xml");
    });
    http_thread_ = network.gateway_thread([this] {
      bound_http_ = http_.bind_to_port(RouterNetwork::GATEWAY_ADDRESS, PORT);
      ssdp_ = open_ssdp();
      bound_ssdp_ = ssdp_ >= 0;
      // Worked out before ready_ is set, and ready_ is set after a failure too, so the
      // constructor's wait ends either way. The store to ready_ also makes the plain ssdp_ written
      // before it visible to the constructor's thread.
      const bool serve = bound_http_ && bound_ssdp_;
      ready_ = true;
      if (serve) {
        // Started from the gateway thread, so it inherits that namespace and its reply socket is
        // opened there. listen_after_bind blocks until the server is stopped; the join then relies
        // on stop_ being set already.
        std::thread answers([this] { answer_searches(); });
        http_.listen_after_bind();
        answers.join();
      }
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok_ = bound_http_ && bound_ssdp_;
  }
  // The order counts: stop_ ends the search loop at its next check, stop() makes the listener
  // return, and the join waits for both threads. Only then is the SSDP socket closed, since the
  // loop reads from it until the end.
  ~TwoServiceDevice() {
    stop_ = true;
    http_.stop();
    http_thread_.join();
    if (ssdp_ >= 0) ::close(ssdp_);
  }
  bool ok() const { return ok_; }
  int refusals() const { return refusals_; }
  static std::string location() {
    return "http://" + std::string(RouterNetwork::GATEWAY_ADDRESS) + ":" + std::to_string(PORT) +
           "/two.xml";
  }

 private:
  // Returns a socket that receives the multicast searches on the gateway's LAN side, or -1 when
  // the port cannot be bound.
  static int open_ssdp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // beside the daemon's
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1900);
    // Bound to any address because on Linux a socket bound to one unicast address does not receive
    // datagrams sent to a multicast group.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    // Joins the SSDP group on the interface that has the gateway's LAN address, which is where the
    // panel's searches arrive.
    ip_mreq group{};
    ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    ::inet_pton(AF_INET, RouterNetwork::GATEWAY_ADDRESS, &group.imr_interface);
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    // A tenth of a second at most per receive, so the loop in answer_searches looks at stop_ again
    // even when no search comes.
    timeval wait{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
  }

  void answer_searches() {
    // Marked, so the gateway's rules let these answers out and no one else's.
    const int reply = ::socket(AF_INET, SOCK_DGRAM, 0);
    int mark = RouterNetwork::SSDP_MARK;
    ::setsockopt(reply, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    char buffer[1536];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = ::recvfrom(ssdp_, buffer, sizeof buffer - 1, 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
      // A timeout lands here too and leads back to the stop_ check.
      if (got <= 0) continue;
      const std::string search(buffer, static_cast<std::size_t>(got));
      // The group also carries announcements (NOTIFY); only searches are answered.
      if (search.rfind("M-SEARCH", 0) != 0) continue;
      // st is where the line break before "ST:" begins, so the value starts at st + 5, and looking
      // for its end from st + 2 skips that same break. "\r\nST: ssdp:all\r\n" gives " ssdp:all"
      // with its space, which goes back unchanged after "ST:" in the answer. A search without the
      // header is answered as for a root device.
      const std::size_t st = search.find("\r\nST:");
      const std::string type = st == std::string::npos
                                   ? "upnp:rootdevice"
                                   : search.substr(st + 5, search.find("\r\n", st + 2) - st - 5);
      const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST:" + type +
                                 "\r\nUSN: uuid:two-services::" + type +
                                 "\r\nEXT:\r\nSERVER: "
                                 "Linux/6 UPnP/1.1 prueba/1\r\nLOCATION: " +
                                 location() + "\r\n\r\n";
      ::sendto(reply, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    ::close(reply);
  }

  httplib::Server http_;
  std::thread http_thread_;
  int ssdp_ = -1;
  std::atomic<bool> bound_http_{false};
  std::atomic<bool> bound_ssdp_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> refusals_{0};
  bool ok_ = false;
};

}  // namespace

// Every case builds its own network, sandbox and app, so no lease, port or setting carries over
// and the cases can run in any order.
class RouterTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void starting_maps_the_port_and_stopping_removes_it();
  void lease_is_renewed_and_an_unrenewed_one_expires();
  void switching_the_external_access_off_and_on();
  void refusing_gateway_data();
  void refusing_gateway();
  void second_service_after_a_refusal();
};

// A skip raised here makes Qt Test skip the cases as well, so none of them tries to build a
// network.
void RouterTest::initTestCase() {
  const std::string reason = RouterNetwork::unavailable();
  if (!reason.empty()) QSKIP(("skipped: " + reason).c_str());
}

void RouterTest::starting_maps_the_port_and_stopping_removes_it() {
  RouterNetwork network;
  InLan in_lan(network);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  Lines lines;
  panel::App app(options_for(sandbox, network, lines));
  const int port = sandbox.port();
  QVERIFY(refused(network, port));  // nothing forwarded before the start

  app.complete_wizard_and_start();
  // Compared at once, not polled: the screen must already say it is checking when the start
  // returns.
  QCOMPARE(state_text(app), QString("Comprobando..."));
  QTRY_VERIFY_WITH_TIMEOUT(app.upnp_active(), MAPPING_WAIT_MS);
  QCOMPARE(state_text(app), QString(" (UPnP Activo)"));
  const std::string lease = lease_of(network, port);
  // The line must start with the same port outside and inside and the panel's LAN address, and end
  // in the expected eight characters. The size is tested before substr because size() - 8 would
  // wrap around on a short or empty line.
  QVERIFY2(lease.rfind("TCP:" + std::to_string(port) + ":" + RouterNetwork::LAN_ADDRESS + ":" +
                           std::to_string(port) + ":",
                       0) == 0 &&
               lease.size() > 8 && lease.substr(lease.size() - 8) == ":Celvara",
           (lease + "\n" + network.daemon_log()).c_str());
  // Polled, as an active mapping does not by itself prove that the server is already answering.
  QTRY_VERIFY(reaches_sign_in(network, port));
  QCOMPARE(lines.all(), std::vector<std::string>{});

  app.stop_server_and_show_options();
  QTRY_VERIFY(lease_of(network, port).empty());
  QVERIFY(refused(network, port));
}

void RouterTest::lease_is_renewed_and_an_unrenewed_one_expires() {
  RouterNetwork network;
  InLan in_lan(network);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  Lines lines;
  auto options = options_for(sandbox, network, lines);
  // With four seconds the renewal falls near second 2. The three second wait after it ends near
  // second 5, beyond the end of the first lease, so a port still open then owes it to the renewal.
  options.upnp.lease_seconds = 4;
  panel::App app(options);
  const int port = sandbox.port();
  app.start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(app.upnp_active(), MAPPING_WAIT_MS);
  const long long first = lease_expiry(lease_of(network, port));
  // Rules out the -1 of a missing lease, which would make the comparison below succeed with any
  // lease at all.
  QVERIFY(first > 0);
  // Renewed at half the lease: the daemon's expiry moves on.
  QTRY_VERIFY_WITH_TIMEOUT(lease_expiry(lease_of(network, port)) > first, 6000);
  // Well past the first lease's end, still open.
  QTest::qWait(3000);
  QVERIFY(reaches_sign_in(network, port));
  app.stop_server_process();
  // The first mapping has to be gone before the second part, or the lease found there could be
  // this one and not the orphan's.
  QTRY_VERIFY(lease_of(network, port).empty());

  // A panel that is gone renews nothing: the daemon closes the port by itself. The
  // server runs without a mapping of its own, beside one made for three seconds.
  app.toggle_public_ip_access();  // off, saved; no mapping to take back while stopped
  app.start_server_process();
  // The mapping object ends with this function and nothing renews it afterwards; the check that
  // follows needs its lease to be still in place.
  network.in_lan([&] {
    net::upnp::Mapping orphan(net::upnp::make_igd_client, 3, [](const std::string&) {});
    QVERIFY(orphan.setup(port, RouterNetwork::LAN_ADDRESS).mapped);
  });
  QVERIFY(!lease_of(network, port).empty());
  QTRY_VERIFY(reaches_sign_in(network, port));
  QTRY_VERIFY_WITH_TIMEOUT(lease_of(network, port).empty(), 8000);
  // The server is still running here, so the refusal comes from the closed port on the gateway and
  // not from a stopped server.
  QVERIFY(refused(network, port));
  app.stop_server_process();
}

void RouterTest::switching_the_external_access_off_and_on() {
  RouterNetwork network;
  InLan in_lan(network);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  Lines lines;
  panel::App app(options_for(sandbox, network, lines));
  const int port = sandbox.port();
  app.show();
  app.start_server_process();
  app.show_advanced_mode();  // the advanced panel's address area
  QTRY_COMPARE_WITH_TIMEOUT(state_text(app), QString(" (UPnP Activo)"), MAPPING_WAIT_MS);
  QTRY_VERIFY(reaches_sign_in(network, port));

  // Switching off must take the mapping back without stopping the server, hence the check that it
  // still runs after the port is refused.
  panel_test::find<QPushButton>(app, "public_ip_toggle")->click();
  QCOMPARE(state_text(app), QString(" (Acceso Desactivado)"));
  QTRY_VERIFY(lease_of(network, port).empty());
  QVERIFY(refused(network, port));
  QVERIFY(app.server_running());

  panel_test::find<QPushButton>(app, "public_ip_toggle")->click();
  QCOMPARE(state_text(app), QString("Comprobando..."));
  QTRY_COMPARE_WITH_TIMEOUT(state_text(app), QString(" (UPnP Activo)"), MAPPING_WAIT_MS);
  QTRY_VERIFY(reaches_sign_in(network, port));
  app.stop_server_process();
  QTRY_VERIFY(lease_of(network, port).empty());
}

// Each row leaves one reason to refuse: the first has a rule that would allow the mapping but a
// private WAN address, the second a public address but only a deny rule.
void RouterTest::refusing_gateway_data() {
  QTest::addColumn<QString>("wan");
  QTest::addColumn<QString>("internet");
  QTest::addColumn<QString>("rule");
  QTest::addColumn<QString>("error");
  QTest::newRow("private WAN address") << "10.0.0.1"
                                       << "10.0.0.2"
                                       << "allow 1024-65535 192.168.77.0/24 1024-65535"
                                       << "501 ActionFailed";
  QTest::newRow("the router's rules refuse") << "45.77.0.1"
                                             << "45.77.0.2"
                                             << "deny 0-65535 0.0.0.0/0 0-65535"
                                             << "606 Action not authorized";
}

void RouterTest::refusing_gateway() {
  QFETCH(QString, wan);
  QFETCH(QString, internet);
  QFETCH(QString, rule);
  QFETCH(QString, error);
  RouterSetup setup;
  setup.wan_address = wan.toStdString();
  setup.internet_address = internet.toStdString();
  setup.rules = {rule.toStdString()};
  RouterNetwork network(setup);
  InLan in_lan(network);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  Lines lines;
  panel::App app(options_for(sandbox, network, lines));
  const int port = sandbox.port();
  app.start_server_process();
  app.show_server_active();
  QTRY_COMPARE_WITH_TIMEOUT(state_text(app), QString(" (UPnP Inactivo)"), MAPPING_WAIT_MS);
  QVERIFY(panel_test::find<QLabel>(app, "upnp_help_link") != nullptr);
  // The whole list is compared, so a second report of the same failure would fail the case as well
  // as a wrong text.
  QCOMPARE(lines.all(),
           std::vector<std::string>{"Error UPnP en Debian router (" + network.daemon_location() +
                                    "): " + error.toStdString()});
  QVERIFY(lease_of(network, port).empty());
  QVERIFY(refused(network, port));
  app.stop_server_process();
}

// The device is made after the network whose gateway it lives in, and so is destroyed before it.
// The daemon's SSDP answers are held back, so the panel can reach the daemon's service only
// through this device's description.
void RouterTest::second_service_after_a_refusal() {
  RouterSetup setup;
  setup.daemon_answers_ssdp = false;
  RouterNetwork network(setup);
  TwoServiceDevice device(network);
  QVERIFY(device.ok());
  InLan in_lan(network);
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  Lines lines;
  panel::App app(options_for(sandbox, network, lines));
  const int port = sandbox.port();
  app.start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(app.upnp_active(), MAPPING_WAIT_MS);
  // Exactly one: the refusing service is asked once and not again after the second service has
  // accepted.
  QCOMPARE(device.refusals(), 1);
  QCOMPARE(lines.all(),
           std::vector<std::string>{"Error UPnP en Dos servicios (" + TwoServiceDevice::location() +
                                    "): 718 ConflictInMappingEntry"});
  QVERIFY(!lease_of(network, port).empty());
  QTRY_VERIFY(reaches_sign_in(network, port));
  app.stop_server_process();
  QTRY_VERIFY(lease_of(network, port).empty());
}

QTEST_MAIN(RouterTest)
#include "router_test.moc"
