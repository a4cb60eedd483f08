// The fixture itself: a port that another process takes between the fixture's pick and
// the server's bind (a busy machine running tests side by side) costs a retry, not a test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_process.hpp"

namespace {

using testing_support::ServerProcess;

// Listens on 127.0.0.1:port, as the process that got there first.
struct PortTaker {
  explicit PortTaker(int port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0;
  }
  ~PortTaker() { ::close(fd); }
  int fd;
  bool ok = false;
};

TEST(ServerProcessFixture, MovesToAFreePortWhenItsPickIsTaken) {
  const nlohmann::ordered_json users = {
      {"users",
       {{{"username", "ana"}, {"password", "clave"}, {"folders", nlohmann::json::array()}}}}};
  for (const bool as_digits : {false, true}) {
    ServerProcess server;
    const int picked = server.port();
    PortTaker taker(picked);
    ASSERT_TRUE(taker.ok);
    auto config = users;
    if (as_digits) config["port"] = std::to_string(picked);
    server.write_config(config);
    ASSERT_TRUE(server.start()) << server.output();
    EXPECT_NE(server.port(), picked);
    auto res = server.client().Get("/login");  // the server itself, not the taker
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

TEST(ServerProcessFixture, APortTheTestChoseIsNeverMoved) {
  ServerProcess first;
  first.write_config({{"users", nlohmann::json::array()}});
  ASSERT_TRUE(first.start());
  ServerProcess second;
  second.write_config({{"port", first.port()}});
  EXPECT_FALSE(second.start());
}

}  // namespace
