// Hostile or broken HTTP: each gets an error or a closed connection, never a crash,
// a hang or unbounded memory, and everyone else keeps being served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "server_process.hpp"

using testing_support::raw_exchange;
using testing_support::ServerProcess;

namespace {

// A socket to 127.0.0.1:port whose source address is `source` (any of 127.0.0.0/8).
int connect_from(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The answer to GET / sent from `source`, as far as it came within half a minute.
std::string get_from(const char* source, int port) {
  const int fd = connect_from(source, port);
  if (fd < 0) return {};
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30000) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Under a sanitizer the shadow memory and quarantine dwarf what the server itself
// holds, so the resident-memory bounds are checked in the plain build only.
#ifdef CELVARA_SANITIZED
constexpr bool MEMORY_BOUNDS_HOLD = false;
#else
constexpr bool MEMORY_BOUNDS_HOLD = true;
#endif

class HttpRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    server.write_config({{"users", {{{"username", "admin"}, {"password", "clave-admin"}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  void expect_still_serving() {
    ASSERT_TRUE(server.running()) << server.output();
    auto res = server.client().Get("/");
    ASSERT_TRUE(res) << "the server stopped answering";
    EXPECT_EQ(res->status, 302);
  }

  ServerProcess server;
};

TEST_F(HttpRobustness, AnswersMalformedRequestsWithAnErrorOrACloseAndGoesOn) {
  const std::string requests[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%00 HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%ff%fe HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("\x00\xff\x01\r\n\r\n", 7),
      "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
      "POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const std::string& request : requests) {
    std::string reply = raw_exchange(server.port(), request, 2000);
    if (!reply.empty()) {
      EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << reply.substr(0, 80);
      EXPECT_NE(reply.substr(9, 1), "2") << "accepted: " << request;
    }
    expect_still_serving();
  }
}

TEST_F(HttpRobustness, RefusesAHugeHeaderWithBoundedMemory) {
  std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 << 20, 'a') +
                        "\r\n\r\n";
  std::string reply = raw_exchange(server.port(), request, 5000);
  if (!reply.empty()) {
    EXPECT_EQ(reply.find("HTTP/1.1 2"), std::string::npos);
  }
  expect_still_serving();
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(server.peak_resident_kib(), 64 * 1024) << "peak resident memory in KiB";
  }
}

// Idle and half-sent connections from several addresses, one of them past the cap on
// connections per address: that one is refused beyond its cap, and everyone else,
// that address's own earlier connections included, keeps being served.
TEST_F(HttpRobustness, KeepsServingWhileManyConnectionsSitIdleOrHalfSent) {
  constexpr int PER_ADDRESS_CAP = 768;  // the server's option, as it ships
  struct Source {
    const char* address;
    int connections;
  };
  const Source sources[] = {
      {"127.0.0.1", PER_ADDRESS_CAP + 40}, {"127.0.0.2", 300}, {"127.0.0.3", 200}};
  std::vector<int> idle;
  int refused = 0;
  for (const Source& source : sources) {
    for (int i = 0; i < source.connections; ++i) {
      int fd = connect_from(source.address, server.port());
      ASSERT_GE(fd, 0) << source.address << " connection " << i;
      if (i % 2 == 1) {
        const char partial[] = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        ::send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
      }
      idle.push_back(fd);
    }
  }
  // Past its cap an address's connections are closed (as soon as the server gets to
  // them: a sanitized build takes its time); below it they stay open.
  auto is_closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
  };
  const auto past_cap = [&](std::size_t i) {
    return i >= static_cast<std::size_t>(PER_ADDRESS_CAP) &&
           i < static_cast<std::size_t>(sources[0].connections);
  };
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        refused = 0;
        for (std::size_t i = 0; i < idle.size(); ++i) refused += past_cap(i) && is_closed(idle[i]);
        return refused == 40;
      },
      60));
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (!past_cap(i)) {
      EXPECT_FALSE(is_closed(idle[i])) << "connection " << i;
    }
  }
  // A fresh address, and a fresh connection of an address below its cap, are served.
  for (const char* address : {"127.0.0.4", "127.0.0.2"})
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(get_from(address, server.port()).rfind("HTTP/1.1 302", 0), 0u) << address;
  ASSERT_TRUE(server.running()) << server.output();
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(server.resident_kib(), 160 * 1024)
        << "resident memory in KiB with " << idle.size() - refused << " idle";
  }
  RecordProperty("idle_connections", static_cast<int>(idle.size()) - refused);
  for (int fd : idle) ::close(fd);
}

TEST_F(HttpRobustness, SurvivesBodiesWhereNoneIsTakenAndBodiesCutShort) {
  std::string cookie = server.signed_in_cookie();
  std::string big(10 << 20, 'b');
  std::string unexpected_body = "POST /delete/0/a HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                "\r\nContent-Length: " + std::to_string(big.size()) +
                                "\r\n\r\n" + big;
  std::string reply = raw_exchange(server.port(), unexpected_body, 5000);
  if (!reply.empty()) {
    EXPECT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u);
  }
  expect_still_serving();

  for (const char* path : {"/login", "/rename/0/a", "/download_batch", "/upload/0"}) {
    std::string cut = std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 100000\r\n\r\nusername=a";
    raw_exchange(server.port(), cut, 300);
    expect_still_serving();
  }
}

TEST_F(HttpRobustness, RefusesOversizedFormsWith413) {
  std::string cookie = server.signed_in_cookie();
  std::string body = "new_name=" + std::string(200 * 1024, 'n');
  auto res = server.client().Post("/rename/0/a", {{"Cookie", cookie}}, body,
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  expect_still_serving();
}

}  // namespace
