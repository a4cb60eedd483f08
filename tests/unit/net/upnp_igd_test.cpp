// The shipping client's HTTP side against a device of our own on loopback that answers
// well, badly or not at all: its documents and action calls, and the bounds that hold
// whatever it sends (size, time, redirects, proxies, hosts by name).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/upnp_igd.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers each connection with whatever `reply` writes to it, one at a time.
class FakeDevice {
 public:
  using Reply = std::function<void(int fd, const std::string& request)>;

  // Listens on a loopback port that the system picks, so that tests running side by side do not
  // collide. The socket is already listening when the constructor returns, so a client can connect
  // at once, even before the thread first polls.
  explicit FakeDevice(Reply reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real port
    // into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    // Started last, because serve() uses the listener at once and the mutex and lists from the
    // first connection on.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the thread still polls the listener until it is joined, so the socket is
  // closed only afterwards. The join also waits for a reply in progress, so each Reply has to end
  // by itself or once the client hangs up.
  ~FakeDevice() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, since the serving thread may append at the same time.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
  }
  bool stopping() const { return stop_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      // Waits at most 50 ms at a time, so that stop_ is noticed soon even when nobody connects.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
      if (fd < 0) continue;
      const std::string request = read_request(fd);
      {
        // Recorded before the reply goes out, so a test that has its answer also finds the request
        // in the list. The block ends before reply_ runs, because a slow reply would otherwise
        // hold the lock for seconds.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        peers_.push_back(text);
      }
      reply_(fd, request);
      ::close(fd);
    }
  }

  // Reads until the headers and the announced body are complete. As long as the length is unknown,
  // wanted is npos and the loop goes on. If the client closes, or sends nothing for two seconds,
  // it returns what has come so far.
  static std::string read_request(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        const std::size_t field = data.find("Content-Length: ");
        // A match past the end of the headers belongs to the body and counts as no length. The 16
        // skips the text "Content-Length: ", and stoul stops at the line end. With the blank line
        // found at offset 100 and a length of 20, wanted becomes 100 + 4 + 20 = 124.
        const std::size_t body =
            field == std::string::npos || field > end ? 0 : std::stoul(data.substr(field + 16));
        wanted = end + 4 + body;
      }
    }
    return data;
  }

  Reply reply_;
  int listener_ = -1;
  int port_ = 0;
  // Set by the test's thread and read by the serving one, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_ and peers_; mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> peers_;
};

// False once the client has hung up, which is how the endless replies below know when to stop.
// Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the whole test
// program.
bool send_all(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The reply keeps its own copies of the texts, as it runs later on the device's thread. Each
// header line in extra has to bring its own line end, because the blank line that closes the
// headers follows it directly.
FakeDevice::Reply answer(std::string status, std::string body, std::string extra = "") {
  return [=](int fd, const std::string&) {
    send_all(fd, "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" +
                     body);
  };
}

const std::string DESCRIPTION =
    "<root><device><friendlyName>Lo</friendlyName><serviceList><service><serviceType>"
    "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl</controlURL>"
    "<SCPDURL>/scpd.xml</SCPDURL></service></serviceList></device></root>";

TEST(UpnpIgdClient, ReadsTheDescriptionFromThePcsOwnAddress) {
  FakeDevice device(answer("200 OK", DESCRIPTION));
  // 127.0.0.2 is this machine too: the device must see the connection come from it.
  const auto client = net::upnp::make_igd_client("127.0.0.2");
  const auto described = client->describe(device.url("/rootDesc.xml"));
  EXPECT_EQ(described.friendly_name, "Lo");
  ASSERT_EQ(described.services.size(), 1u);
  EXPECT_EQ(described.services[0].control_url, device.url("/ctl"));
  ASSERT_EQ(device.requests().size(), 1u);
  // rfind with position 0 matches only at the very start, so this checks how the request begins.
  EXPECT_EQ(device.requests()[0].rfind("GET /rootDesc.xml HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(device.peers(), std::vector<std::string>{"127.0.0.2"});
}

TEST(UpnpIgdClient, ActionCallsPostSoapAndReadTheFault) {
  // The fault comes with status 500, so the client has to read the body of a failed answer to find
  // the code 725.
  FakeDevice device(
      answer("500 Internal Server Error",
             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
             "<detail><UPnPError><errorCode>725</errorCode><errorDescription>"
             "OnlyPermanentLeasesSupported</errorDescription></UPnPError></detail></s:Fault>"
             "</s:Body></s:Envelope>"));
  const auto client = net::upnp::make_igd_client("127.0.0.1");
  const net::upnp::Service service{"urn:schemas-upnp-org:service:WANIPConnection:1",
                                   device.url("/ctl"), ""};
  const auto result = client->call(service, "AddPortMapping", {{"NewExternalPort", "8080"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error_code, 725);
  ASSERT_EQ(device.requests().size(), 1u);
  const std::string request = device.requests()[0];
  EXPECT_EQ(request.rfind("POST /ctl HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1"
                         "#AddPortMapping\"\r\n"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find("\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
  // With an Expect header the client would hold back the body for an interim answer, and this
  // device sends none.
  EXPECT_EQ(request.find("Expect:"), std::string::npos);
  EXPECT_NE(request.find("<NewExternalPort>8080</NewExternalPort>"), std::string::npos);
  // No service description: no action list, and nothing asked.
  EXPECT_EQ(client->actions(service), std::nullopt);
  EXPECT_EQ(device.requests().size(), 1u);
}

TEST(UpnpIgdClient, WhatADeviceSendsIsBoundedInSizeAndTime) {
  const auto client = net::upnp::make_igd_client("127.0.0.1");
  struct Case {
    const char* name;
    FakeDevice::Reply reply;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"announced as huge",
                   [](int fd, const std::string&) {
                     // Announces 100 MiB but sends only 64 KiB, so the client cannot wait for the
                     // whole body before refusing it.
                     send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");
                     send_all(fd, std::string(65536, 'x'));
                   },
                   "respuesta demasiado grande"});
  cases.push_back({"endless chunks",
                   [](int fd, const std::string&) {
                     send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                     // A chunk's size is written in hexadecimal: 4000 is 0x4000, or 16384 bytes.
                     // No total is announced, so the client has to count what arrives; 200 chunks
                     // would make 3276800 bytes.
                     const std::string chunk = "4000\r\n" + std::string(0x4000, '<') + "\r\n";
                     for (int i = 0; i < 200 && send_all(fd, chunk); ++i) {
                     }
                   },
                   "respuesta demasiado grande"});
  cases.push_back({"one byte at a time, for ever",
                   [](int fd, const std::string&) {
                     send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
                     // Up to 200 bytes, 50 ms apart, take ten seconds, far past the bound checked
                     // below. The connection is never idle for long, so a limit on silence alone
                     // would not end it; the client needs one on the whole request.
                     for (int i = 0; i < 200 && send_all(fd, "<"); ++i) {
                       std::this_thread::sleep_for(50ms);
                     }
                   },
                   "sin respuesta a tiempo"});
  cases.push_back({"silence",
                   [](int fd, const std::string&) {
                     char byte = 0;
                     ::recv(fd, &byte, 1, 0);  // until the client gives up
                   },
                   "sin respuesta a tiempo"});
  cases.push_back({"not found", answer("404 Not Found", "<html/>"), "HTTP 404"});
  // Following the redirect would lead to port 1 and fail with some other message, so the exact
  // text "HTTP 302" shows that it was not tried.
  cases.push_back({"a redirect is not followed",
                   answer("302 Found", "", "Location: http://127.0.0.1:1/elsewhere\r\n"),
                   "HTTP 302"});
  for (const Case& c : cases) {
    // A new device for each case, so its requests start from none. It is destroyed after the time
    // check, so waiting for its thread does not count against the client.
    FakeDevice device(c.reply);
    const auto started = Clock::now();
    try {
      client->describe(device.url("/rootDesc.xml"));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const net::upnp::Error& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.name;
    }
    // Bounded by the client's own time-out, never by the device.
    EXPECT_LT(Clock::now() - started, 4500ms) << c.name;
    // A single request also shows that the client does not try again after a failure.
    EXPECT_EQ(device.requests().size(), 1u) << c.name;
  }
}

TEST(UpnpIgdClient, NoProxyNoNamesNoOtherSchemes) {
  FakeDevice device(answer("200 OK", DESCRIPTION));
  // A proxy in the environment would see every call to the router: it is not used.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  // Made while both variables are set, so a client that read the environment now or at the call
  // would go to port 1 and fail.
  const auto client = net::upnp::make_igd_client("");
  EXPECT_EQ(client->describe(device.url("/d.xml")).friendly_name, "Lo");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // The first is loopback by name and is still refused: the host has to be a written-out address,
  // and the scheme plain http.
  for (const char* location : {"http://localhost:1/d.xml", "https://127.0.0.1:1/d.xml",
                               "file:///etc/hostname", "gopher://127.0.0.1/"}) {
    EXPECT_THROW(client->describe(location), net::upnp::Error) << location;
  }
  EXPECT_EQ(device.requests().size(), 1u);
  // A device that is gone: a failed call, never an exception.
  const net::upnp::Service gone{"t", "http://127.0.0.1:1/ctl", ""};
  // Where describe throws, call reports the failure in its result, with ok false and a text in
  // error.
  const auto result = client->call(gone, "DeletePortMapping", {});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
}

}  // namespace
