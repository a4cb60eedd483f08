/*
 * Builds a small network out of three Linux network namespaces, a LAN device, a gateway and an
 * Internet host, and runs a real miniupnpd on the gateway. The constructor joins them with veth
 * pairs, loads the nftables chains and only then starts the daemon, which fills those chains as
 * clients ask for port mappings. Code gets into a namespace on a helper thread, or by moving the
 * calling thread with enter_lan() and back with leave_lan(). Setup commands go through must(),
 * which throws, so a half-built network is torn down at once.
 */
#include "router_network.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

namespace panel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int COMMAND_TIMEOUT_MS = 10000;
constexpr auto DAEMON_START_LIMIT = 10s;

QString tool(const QString& name) {
  // /usr/sbin is not on every user's PATH; the tools live there on Debian.
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty()) found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"});
  return found;
}

struct Result {
  bool ok = false;
  std::string output;
};

Result run(const QString& program, const QStringList& arguments, const std::string& input = {}) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(tool(program), arguments);
  if (!process.waitForStarted(COMMAND_TIMEOUT_MS))
    return {false, program.toStdString() + " did not start"};
  // nft with "-f -" reads its rules from here until end of file, so the channel must be closed
  // after the write or nft would wait until the timeout.
  if (!input.empty()) process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  if (!process.waitForFinished(COMMAND_TIMEOUT_MS)) {
    process.kill();
    process.waitForFinished();
    return {false, program.toStdString() + " timed out"};
  }
  const std::string output = process.readAll().toStdString();
  return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output};
}

void must(const QString& program, const QStringList& arguments, const std::string& input = {}) {
  const Result result = run(program, arguments, input);
  if (!result.ok) {
    throw std::runtime_error((program + " " + arguments.join(' ')).toStdString() + ": " +
                             result.output);
  }
}

std::string unique_suffix() {
  // The process id separates test programs running side by side, the counter separates networks
  // within one: 4242-0, then 4242-1.
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string ruleset(bool daemon_answers_ssdp) {
  // The chains the daemon fills (its defaults: table inet filter), as a home router
  // has them: the LAN may go out, replies come back, the rest only through a mapping.
  std::string rules = R"(table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan" accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
)";
  // Drops the UDP packets the gateway itself sends unless they carry the mark, which silences the
  // daemon's discovery replies while a marked socket still gets through. Forwarded packets do not
  // pass this chain.
  if (!daemon_answers_ssdp) {
    rules += R"(  chain output {
    type filter hook output priority 0; policy accept;
    meta l4proto udp meta mark != )" +
             std::to_string(RouterNetwork::SSDP_MARK) + R"( drop
  }
)";
  }
  return rules + "}\n";
}

}  // namespace

// Returns the reason why the network cannot be built here, or an empty string when it can. The
// cheap checks come first; then a probe namespace is made and given the real rules, since the
// tools may be installed and the kernel still refuse.
std::string RouterNetwork::unavailable() {
  if (::geteuid() != 0) return "network namespaces need root, and this test runs as a user";
  for (const char* name : {"ip", "nft", "miniupnpd"}) {
    if (tool(name).isEmpty()) {
      return std::string(name) + " is not installed (scripts/install-deps installs it)";
    }
  }
  const std::string probe = "cvprobe-" + unique_suffix();
  const Result made = run("ip", {"netns", "add", QString::fromStdString(probe)});
  if (!made.ok) return "cannot make a network namespace: " + made.output;
  const Result tables =
      run("ip", {"netns", "exec", QString::fromStdString(probe), "nft", "-f", "-"}, ruleset(true));
  // Deleted before the result is looked at, so that a failed load leaves no namespace behind.
  run("ip", {"netns", "del", QString::fromStdString(probe)});
  if (!tables.ok) return "nftables does not work in a network namespace here: " + tables.output;
  return {};
}

RouterNetwork::RouterNetwork(RouterSetup setup) : setup_(std::move(setup)) {
  const std::string suffix = unique_suffix();
  lan_ = "cvlan-" + suffix;
  gateway_ = "cvgw-" + suffix;
  internet_ = "cvnet-" + suffix;
  dir_ = fs::temp_directory_path() / ("celvara-router-" + suffix);
  fs::create_directories(dir_);
  // The destructor does not run for an object whose constructor throws, so what was already made
  // is taken down here before the error is passed on.
  try {
    build();
    start_daemon();
  } catch (...) {
    tear_down();
    throw;
  }
}

RouterNetwork::~RouterNetwork() {
  tear_down();
}

void RouterNetwork::build() {
  for (const std::string& name : {lan_, gateway_, internet_}) {
    must("ip", {"netns", "add", QString::fromStdString(name)});
    // Noted as soon as it exists, so tear_down() deletes just the namespaces that were made, even
    // if the next command fails.
    made_.push_back(name);
    must("ip", {"-n", QString::fromStdString(name), "link", "set", "lo", "up"});
  }
  const QString lan = QString::fromStdString(lan_);
  const QString gw = QString::fromStdString(gateway_);
  const QString net = QString::fromStdString(internet_);
  // Each end is made inside its namespace, so no name is ever taken outside them.
  must("ip", {"link", "add", "eth0", "netns", lan, "type", "veth", "peer", "name", "lanport",
              "netns", gw});
  must("ip",
       {"link", "add", "wan", "netns", gw, "type", "veth", "peer", "name", "eth0", "netns", net});
  // The gateway's LAN side is a bridge, as a home router's is.
  must("ip", {"-n", gw, "link", "add", "lan", "type", "bridge", "mcast_snooping", "0"});
  must("ip", {"-n", gw, "link", "set", "lanport", "master", "lan"});
  must("ip", {"-n", lan, "addr", "add", QString(LAN_ADDRESS) + "/24", "dev", "eth0"});
  must("ip", {"-n", gw, "addr", "add", QString(GATEWAY_ADDRESS) + "/24", "dev", "lan"});
  must("ip",
       {"-n", gw, "addr", "add", QString::fromStdString(setup_.wan_address) + "/24", "dev", "wan"});
  must("ip", {"-n", net, "addr", "add", QString::fromStdString(setup_.internet_address) + "/24",
              "dev", "eth0"});
  for (const auto& [ns, link] : std::vector<std::pair<QString, QString>>{
           {lan, "eth0"}, {gw, "lanport"}, {gw, "lan"}, {gw, "wan"}, {net, "eth0"}}) {
    must("ip", {"-n", ns, "link", "set", link, "up"});
  }
  // The kernel accepts a default route only through a reachable gateway, so this has to follow the
  // addresses and the links coming up.
  must("ip", {"-n", lan, "route", "add", "default", "via", GATEWAY_ADDRESS});
  // Forwarding is a setting of each namespace, so the machine's own is not touched.
  must("ip", {"netns", "exec", gw, "sysctl", "-qw", "net.ipv4.ip_forward=1"});
  must("ip", {"netns", "exec", gw, "nft", "-f", "-"}, ruleset(setup_.daemon_answers_ssdp));
}

void RouterNetwork::start_daemon() {
  std::ofstream config(dir_ / "miniupnpd.conf");
  config << "ext_ifname=wan\n"
         << "listening_ip=lan\n"
         << "http_port=" << DAEMON_PORT << "\n"
         << "enable_natpmp=no\n"
         << "enable_upnp=yes\n"
         << "secure_mode=yes\n"
         << "system_uptime=no\n"
         << "lease_file=" << (dir_ / "leases").string() << "\n"
         << "minissdpdsocket=" << (dir_ / "minissdpd.sock").string() << "\n"
         << "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n";
  for (const std::string& rule : setup_.rules) config << rule << "\n";
  // Flushed and closed now, because the daemon reads the file as it starts.
  config.close();

  daemon_ = std::make_unique<QProcess>();
  daemon_->setProcessChannelMode(QProcess::MergedChannels);
  // A file, unlike a pipe, does not fill up and block the daemon while nobody reads, and
  // daemon_log() can look into it at any time.
  daemon_->setStandardOutputFile(QString::fromStdString((dir_ / "daemon.log").string()));
  // `ip netns exec` becomes the daemon (it execs), so its pid is the daemon's.
  daemon_->start(tool("ip"),
                 {"netns", "exec", QString::fromStdString(gateway_), tool("miniupnpd"), "-d", "-f",
                  QString::fromStdString((dir_ / "miniupnpd.conf").string()), "-P",
                  QString::fromStdString((dir_ / "miniupnpd.pid").string())});
  if (!daemon_->waitForStarted(COMMAND_TIMEOUT_MS))
    throw std::runtime_error("miniupnpd did not start");

  // Ready once its HTTP port answers from the LAN.
  const auto limit = std::chrono::steady_clock::now() + DAEMON_START_LIMIT;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < limit) {
    if (daemon_->state() == QProcess::NotRunning) break;
    in_lan([&] {
      httplib::Client client(GATEWAY_ADDRESS, DAEMON_PORT);
      client.set_connection_timeout(1);
      // An HTTP answer of any status will do; only a failed connection or read leaves `ready`
      // false.
      ready = static_cast<bool>(client.Get("/rootDesc.xml"));
    });
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  if (!ready) throw std::runtime_error("miniupnpd is not answering: " + daemon_log());
}

void RouterNetwork::tear_down() {
  // Comes first because a thread still inside the LAN would keep that namespace alive after its
  // name is deleted.
  leave_lan();
  if (daemon_ && daemon_->state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(daemon_->processId()), SIGTERM);
    // The daemon is asked to stop and killed only after five seconds. It is waited for because the
    // namespace and files it uses go next.
    if (!daemon_->waitForFinished(5000)) {
      daemon_->kill();
      daemon_->waitForFinished(5000);
    }
  }
  daemon_.reset();
  // run() and not must(): the destructor comes through here, where a throw would end the program,
  // and one failure must not keep the rest from being deleted. Clearing the list makes a second
  // call harmless.
  for (const std::string& name : made_) run("ip", {"netns", "del", QString::fromStdString(name)});
  made_.clear();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string RouterNetwork::daemon_location() const {
  return "http://" + std::string(GATEWAY_ADDRESS) + ":" + std::to_string(DAEMON_PORT) +
         "/rootDesc.xml";
}

void RouterNetwork::run_in(const std::string& name, const std::function<void()>& fn) {
  std::string failure;
  // setns() moves only the calling thread, so fn gets a thread of its own and the caller never
  // changes network. fn must not throw, since an exception leaving a thread ends the program; a
  // failed entry is carried out in `failure` and thrown after the join.
  std::thread thread([&] {
    const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + name;
    } else {
      fn();
    }
    if (fd >= 0) ::close(fd);
  });
  thread.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

// The thread holds copies and not `this`. The caller has to join it, and fn is silently left out
// when the namespace cannot be entered.
std::thread RouterNetwork::gateway_thread(std::function<void()> fn) const {
  const std::string name = gateway_;
  return std::thread([name, fn = std::move(fn)] {
    const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0) fn();
    if (fd >= 0) ::close(fd);
  });
}

void RouterNetwork::enter_lan() {
  if (home_namespace_ >= 0) return;
  // Taken from thread-self because threads of one process can be in different namespaces. The
  // descriptor is both the way back and the sign of being inside, so leave_lan() has to run on
  // this same thread.
  home_namespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int fd = ::open(("/var/run/netns/" + lan_).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  if (!entered) {
    ::close(home_namespace_);
    // Back to -1, or a later call would take the thread for already inside.
    home_namespace_ = -1;
    throw std::runtime_error("cannot enter " + lan_);
  }
}

void RouterNetwork::leave_lan() {
  if (home_namespace_ < 0) return;
  ::setns(home_namespace_, CLONE_NEWNET);
  ::close(home_namespace_);
  home_namespace_ = -1;
}

std::vector<std::string> RouterNetwork::leases() const {
  std::vector<std::string> lines;
  std::ifstream file(dir_ / "leases");
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string RouterNetwork::daemon_log() const {
  std::ifstream file(dir_ / "daemon.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int get_from_internet(const RouterNetwork& network, const std::string& host, int port,
                      const std::string& path, std::string* body) {
  // Stays -1 when no answer comes, and *body is then left as it was.
  int status = -1;
  network.in_internet([&] {
    httplib::Client client(host, port);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    if (auto result = client.Get(path)) {
      status = result->status;
      if (body != nullptr) *body = result->body;
    }
  });
  return status;
}

}  // namespace panel_test
