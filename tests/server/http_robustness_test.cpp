// Hostile or broken HTTP: each gets an error or a closed connection, never a crash,
// a hang or unbounded memory, and everyone else keeps being served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "server_process.hpp"

using testing_support::raw_exchange;
using testing_support::ServerProcess;

namespace {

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

TEST_F(HttpRobustness, KeepsServingWhileManyConnectionsSitIdleOrHalfSent) {
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = testing_support::connect_loopback(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    if (i % 2 == 1) {
      const char partial[] = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
      ::send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
    }
    idle.push_back(fd);
  }
  for (int round = 0; round < 5; ++round) expect_still_serving();
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(server.resident_kib(), 128 * 1024) << "resident memory in KiB with 500 idle";
  }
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
