// The fixture itself: a port that another process takes between the fixture's pick and
// the server's bind (a busy machine running tests side by side) costs a retry, not a test.
#include <gtest/gtest.h>

#include "server_process.hpp"

namespace {

using testing_support::ServerProcess;

using testing_support::PortHolder;  // as the process that got to the port first

TEST(ServerProcessFixture, MovesToAFreePortWhenItsPickIsTaken) {
  const nlohmann::ordered_json users = {
      {"users",
       {{{"username", "ana"}, {"password", "clave"}, {"folders", nlohmann::json::array()}}}}};
  for (const bool as_digits : {false, true}) {
    ServerProcess server;
    const int picked = server.port();
    PortHolder taker(picked);
    ASSERT_TRUE(taker.ok());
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
