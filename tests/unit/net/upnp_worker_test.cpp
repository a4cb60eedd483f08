// The worker thread of the port mapping: jobs in the order asked, results handed over
// from its thread, and a close that still lets a removal reach the router.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "eventually.hpp"
#include "fake_upnp.hpp"
#include "net/upnp_worker.hpp"

namespace {

using testing_support::eventually;
using testing_support::FakeLan;
using namespace std::chrono_literals;

const std::string LOCAL = "192.168.1.20";
const std::string CONTROL = "http://192.168.1.1:5000/ctl/IPConn";

net::upnp::Options options_for(const FakeLan& lan) {
  net::upnp::Options options;
  options.client = lan.factory();
  options.lease_seconds = 600;
  options.say = [](const std::string&) {};
  return options;
}

TEST(UpnpWorkerConcurrency, ResultsComeFromTheWorkerInTheOrderAsked) {
  FakeLan lan;
  lan.add(FakeLan::router(1));
  net::upnp::Worker worker(options_for(lan));
  std::promise<std::pair<bool, std::thread::id>> mapped;
  worker.setup(8080, LOCAL, [&](net::upnp::Outcome outcome) {
    mapped.set_value({outcome.mapped, std::this_thread::get_id()});
  });
  const auto [ok, thread] = mapped.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_NE(thread, std::this_thread::get_id());

  std::promise<bool> renewed;
  worker.renew([&](net::upnp::Outcome outcome) { renewed.set_value(outcome.mapped); });
  EXPECT_TRUE(renewed.get_future().get());
  worker.remove(8080, LOCAL);
  EXPECT_TRUE(eventually([&] { return !lan.mapping(CONTROL, 8080); }));
}

TEST(UpnpWorkerConcurrency, AStopDuringTheMappingRemovesItOnceMade) {
  FakeLan lan;
  lan.add(FakeLan::router(1));
  lan.hold_mappings();
  net::upnp::Worker worker(options_for(lan));
  std::atomic<int> reports{0};
  worker.setup(8080, LOCAL, [&](net::upnp::Outcome) { ++reports; });
  ASSERT_TRUE(eventually([&] { return lan.held() == 1; }));
  worker.remove(8080, LOCAL);  // asked while the router is still answering the mapping
  lan.release();
  EXPECT_TRUE(eventually(
      [&] { return lan.targets("DeletePortMapping") == std::vector<std::string>{CONTROL}; }));
  EXPECT_FALSE(lan.mapping(CONTROL, 8080));
  EXPECT_EQ(reports.load(), 1);
}

TEST(UpnpWorkerConcurrency, ClosingWaitsForTheRemovalAndReportsNothingMore) {
  FakeLan lan;
  lan.add(FakeLan::router(1));
  std::atomic<int> reports{0};
  {
    // Lets the held renewal go only once the worker below is being destroyed.
    std::thread release([&] {
      eventually([&] { return lan.held() == 1; });
      std::this_thread::sleep_for(200ms);
      lan.release();
    });
    struct Joiner {
      std::thread& thread;
      ~Joiner() { thread.join(); }
    } joiner{release};

    net::upnp::Worker worker(options_for(lan));
    std::promise<void> mapped;
    worker.setup(8080, LOCAL, [&](net::upnp::Outcome) { mapped.set_value(); });
    mapped.get_future().get();
    lan.hold_mappings();
    // A renewal held at the router while the panel closes, a removal behind it, and a
    // mapping asked after them that must never be made.
    worker.renew([&](net::upnp::Outcome) { ++reports; });
    ASSERT_TRUE(eventually([&] { return lan.held() == 1; }));
    worker.remove(8080, LOCAL);
    worker.setup(8080, LOCAL, [&](net::upnp::Outcome) { ++reports; });
  }
  EXPECT_FALSE(lan.mapping(CONTROL, 8080));
  EXPECT_EQ(reports.load(), 0);
  // The renewal's AddPortMapping and the first one; the late mapping was dropped.
  EXPECT_EQ(lan.targets("AddPortMapping").size(), 2u);
}

}  // namespace
