// The port mapping's walk over a scripted LAN: discovery bound first, devices and
// services in order, the exact AddPortMapping, the lease and its permanent fallback,
// renewal, and a removal that takes back only what is ours; with every diagnostic line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_upnp.hpp"
#include "net/upnp_mapping.hpp"

namespace {

using net::upnp::CallResult;
using testing_support::FakeLan;
using Lines = std::vector<std::string>;

// The fake's tables and the expected arguments spell this port as the text "8080", so a change
// here has to be made in those literals as well.
constexpr int PORT = 8080;
const std::string LOCAL = "192.168.1.20";
// Control addresses as the fake routers 1 and 2 carry them; they serve as keys into the fake's
// services, so they must match letter for letter.
const std::string CONTROL_1 = "http://192.168.1.1:5000/ctl/IPConn";
const std::string CONTROL_2 = "http://192.168.1.2:5000/ctl/IPConn";

// GoogleTest builds a new fixture for each test, so the LAN, its request log and the printed lines
// start empty. A Mapping made here writes into lines_ through a captured this, so it must not
// outlive the fixture; as a local of the test body it is gone first.
class UpnpMapping : public ::testing::Test {
 protected:
  net::upnp::Mapping mapping(int lease = 3600) {
    return net::upnp::Mapping(lan_.factory(), lease,
                              [this](const std::string& line) { lines_.push_back(line); });
  }
  // What a target is depends on the request: the local address for "discover" (empty for the
  // default binding), the description address for "describe", the control address for an action.
  std::vector<std::string> requested(const std::string& what) const { return lan_.targets(what); }

  FakeLan lan_;
  Lines lines_;
};

TEST_F(UpnpMapping, MapsThePortToThisPcWithAnHourLease) {
  lan_.add(FakeLan::router(1));
  auto upnp = mapping();
  const auto outcome = upnp.setup(PORT, LOCAL);
  EXPECT_TRUE(outcome.mapped);
  EXPECT_FALSE(outcome.permanent);
  EXPECT_TRUE(upnp.has_service());
  // Found by the bound discovery: no second one.
  EXPECT_EQ(requested("discover"), Lines{LOCAL});
  EXPECT_EQ(lan_.local_addresses(), Lines{LOCAL});
  const auto adds = lan_.requests();
  ASSERT_FALSE(adds.empty());
  ASSERT_EQ(adds.back().what, "AddPortMapping");
  EXPECT_EQ(adds.back().arguments, (net::upnp::Arguments{{"NewRemoteHost", ""},
                                                         {"NewExternalPort", "8080"},
                                                         {"NewProtocol", "TCP"},
                                                         {"NewInternalPort", "8080"},
                                                         {"NewInternalClient", LOCAL},
                                                         {"NewEnabled", "1"},
                                                         {"NewPortMappingDescription", "Celvara"},
                                                         {"NewLeaseDuration", "3600"}}));
  ASSERT_TRUE(lan_.mapping(CONTROL_1, PORT));
  EXPECT_EQ(lan_.mapping(CONTROL_1, PORT)->internal_client, LOCAL);
  EXPECT_TRUE(lines_.empty());
}

// The default binding, written as an empty address, is tried only when the bound attempt finds
// nothing. In the first case bound is false and by_default true, so the discoveries are LOCAL and
// then "" and the port is mapped; in the third the bound attempt succeeds and no second one
// follows.
TEST_F(UpnpMapping, DiscoveryFallsBackToTheDefaultBinding) {
  struct Case {
    bool bound, by_default, mapped;
    Lines discoveries;
  };
  for (const Case& c : {Case{false, true, true, {LOCAL, ""}},
                        Case{false, false, false, {LOCAL, ""}}, Case{true, false, true, {LOCAL}}}) {
    // A LAN of its own for each case, since a shared one would carry the requests and clients of
    // the case before.
    FakeLan lan;
    lan.add(FakeLan::router(1));
    lan.found_by(c.bound, c.by_default);
    Lines lines;
    net::upnp::Mapping upnp(lan.factory(), 3600, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(upnp.setup(PORT, LOCAL).mapped, c.mapped);
    EXPECT_EQ(lan.targets("discover"), c.discoveries);
    // A fresh client for each attempt.
    EXPECT_EQ(lan.local_addresses().size(), c.discoveries.size());
    // Nobody answering is no error to print.
    EXPECT_TRUE(lines.empty());
  }
}

// One walk passes five services of Router 1 in order: the first two are passed over in silence,
// the unreadable one and the refusing one leave a line each, and the router's own service, now
// last, accepts.
TEST_F(UpnpMapping, ServicesWithoutTheActionAreSkippedAndARefusalMovesOn) {
  FakeLan::Device first = FakeLan::router(1);
  // Before the IGD service: one without an action list, one without AddPortMapping, one
  // whose description cannot be read, and one that refuses.
  FakeLan::Service bare;
  bare.control = "http://192.168.1.1:5000/ctl/L3F";
  bare.actions = std::nullopt;
  FakeLan::Service other;
  other.control = "http://192.168.1.1:5000/ctl/CmnIfCfg";
  other.actions = std::vector<std::string>{"GetTotalBytesSent"};
  FakeLan::Service broken;
  broken.control = "http://192.168.1.1:5000/ctl/Broken";
  broken.actions_fail = true;
  FakeLan::Service refusing;
  refusing.control = "http://192.168.1.1:5000/ctl/Refuses";
  refusing.refuse_add = 718;
  first.services.insert(first.services.begin(), {bare, other, broken, refusing});
  lan_.add(first);
  lan_.add(FakeLan::router(2));

  auto upnp = mapping();
  EXPECT_TRUE(upnp.setup(PORT, LOCAL).mapped);
  EXPECT_EQ(requested("AddPortMapping"), (Lines{refusing.control, CONTROL_1}));
  EXPECT_EQ(lines_,
            (Lines{
                "UPnP Error: Router 1 (http://192.168.1.1:5000/rootDesc.xml): HTTP 500",
                "Error UPnP en Router 1 (http://192.168.1.1:5000/rootDesc.xml): 718 Refused",
            }));
  // The first acceptance ends the walk: the second router is never asked.
  EXPECT_EQ(requested("describe"), Lines{"http://192.168.1.1:5000/rootDesc.xml"});
}

TEST_F(UpnpMapping, AnUnreadableDeviceDoesNotHideTheRouterBehindIt) {
  FakeLan::Device television = FakeLan::router(7);
  television.name = "Tele";
  television.describe_fails = true;
  lan_.add(television);
  lan_.add(FakeLan::router(2));
  auto upnp = mapping();
  EXPECT_TRUE(upnp.setup(PORT, LOCAL).mapped);
  // The name "Tele" is missing from the line because it comes with the description, which failed;
  // the address is all there is to tell the device by.
  EXPECT_EQ(lines_, Lines{"UPnP Error: http://192.168.1.7:5000/rootDesc.xml: HTTP 404"});
  EXPECT_TRUE(lan_.mapping(CONTROL_2, PORT));
}

// A refusal does not end the walk: both routers are asked, each leaves its own line in the order
// they were added, and no service is remembered.
TEST_F(UpnpMapping, EveryRefusalIsPrintedAndTheResultIsFalse) {
  for (int n : {1, 2}) {
    FakeLan::Device device = FakeLan::router(n);
    device.services[0].refuse_add = 501;
    lan_.add(device);
  }
  auto upnp = mapping();
  EXPECT_FALSE(upnp.setup(PORT, LOCAL).mapped);
  EXPECT_FALSE(upnp.has_service());
  EXPECT_EQ(lines_,
            (Lines{
                "Error UPnP en Router 1 (http://192.168.1.1:5000/rootDesc.xml): 501 Refused",
                "Error UPnP en Router 2 (http://192.168.1.2:5000/rootDesc.xml): 501 Refused",
            }));
}

TEST_F(UpnpMapping, ARouterOfPermanentLeasesOnlyGetsAPermanentMapping) {
  FakeLan::Device device = FakeLan::router(1);
  device.services[0].only_permanent = true;
  lan_.add(device);
  auto upnp = mapping();
  const auto outcome = upnp.setup(PORT, LOCAL);
  ASSERT_TRUE(outcome.mapped);
  EXPECT_TRUE(outcome.permanent);
  ASSERT_TRUE(lan_.mapping(CONTROL_1, PORT));
  EXPECT_EQ(lan_.mapping(CONTROL_1, PORT)->lease, "0");
  // The same service twice: first with the 3600 seconds asked for, then with lease 0 after the
  // refusal. That first refusal is part of the fallback, so no line is printed for it.
  EXPECT_EQ(requested("AddPortMapping"), (Lines{CONTROL_1, CONTROL_1}));
  EXPECT_TRUE(lines_.empty());
  // Nothing to renew: no call at all.
  lan_.forget_requests();
  EXPECT_TRUE(upnp.renew().permanent);
  EXPECT_TRUE(lan_.requests().empty());
}

TEST_F(UpnpMapping, NoAddressOnTheLanMapsNothing) {
  lan_.add(FakeLan::router(1));
  // Loopback, the any address, an empty text and a word that is no address: none can name this PC
  // to a router as the internal client, so setup gives up before discovery.
  for (const std::string local : {"127.0.0.1", "0.0.0.0", "", "Desconocida"}) {
    lines_.clear();
    auto upnp = mapping();
    EXPECT_FALSE(upnp.setup(PORT, local).mapped) << local;
    ASSERT_EQ(lines_.size(), 1u) << local;
    // With position 0, rfind looks only at the start, so this tests a prefix and leaves the rest
    // of the line open.
    EXPECT_EQ(lines_[0].rfind("UPnP Error: sin dirección en la red local", 0), 0u) << lines_[0];
  }
  EXPECT_TRUE(lan_.requests().empty());
}

TEST_F(UpnpMapping, RenewalRepeatsTheCallOnTheSameServiceOrWalksAgain) {
  lan_.add(FakeLan::router(1));
  lan_.add(FakeLan::router(2));
  // A lease other than the fixture's 3600, so that the 120 seen in the renewal can only come from
  // this Mapping's own setting.
  auto upnp = mapping(120);
  ASSERT_TRUE(upnp.setup(PORT, LOCAL).mapped);
  lan_.forget_requests();
  EXPECT_TRUE(upnp.renew().mapped);
  EXPECT_EQ(requested("AddPortMapping"), Lines{CONTROL_1});
  EXPECT_EQ(lan_.requests().back().arguments.back(),
            (std::pair<std::string, std::string>{"NewLeaseDuration", "120"}));
  EXPECT_TRUE(requested("discover").empty());

  // The router now refuses (say it was replaced): a new walk finds the other one.
  lan_.with_service(CONTROL_1, [](FakeLan::Service& s) { s.refuse_add = 501; });
  lan_.forget_requests();
  EXPECT_TRUE(upnp.renew().mapped);
  // CONTROL_1 appears twice: once for the direct renewal, refused, and once as the first stop of
  // the new walk; CONTROL_2 then accepts.
  EXPECT_EQ(requested("AddPortMapping"), (Lines{CONTROL_1, CONTROL_1, CONTROL_2}));
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.front(),
            "Error UPnP en Router 1 (http://192.168.1.1:5000/rootDesc.xml): 501 Refused");

  // After a removal a renewal does nothing, even a late one.
  upnp.remove(PORT, LOCAL);
  lan_.forget_requests();
  EXPECT_FALSE(upnp.renew().mapped);
  EXPECT_TRUE(lan_.requests().empty());
}

TEST_F(UpnpMapping, RemovalAsksTheRememberedServiceFirst) {
  lan_.add(FakeLan::router(1));
  auto upnp = mapping();
  ASSERT_TRUE(upnp.setup(PORT, LOCAL).mapped);
  lan_.forget_requests();
  upnp.remove(PORT, LOCAL);
  EXPECT_FALSE(lan_.mapping(CONTROL_1, PORT));
  EXPECT_FALSE(upnp.has_service());
  // Whose it is, then the removal; no discovery.
  const auto requests = lan_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].what, "GetSpecificPortMappingEntry");
  EXPECT_EQ(requests[1].what, "DeletePortMapping");
  // The deletion names only the external port and protocol, not the PC the mapping points to; that
  // is why the owner is asked first.
  EXPECT_EQ(requests[1].arguments,
            (net::upnp::Arguments{
                {"NewRemoteHost", ""}, {"NewExternalPort", "8080"}, {"NewProtocol", "TCP"}}));
  EXPECT_TRUE(lines_.empty());
}

// The direct removal fails, so a walk over the whole LAN follows: it asks Router 1 a second time
// and clears the old entry on Router 2.
TEST_F(UpnpMapping, ARefusedDirectRemovalFallsBackToEveryService) {
  lan_.add(FakeLan::router(1));
  lan_.add(FakeLan::router(2));
  auto upnp = mapping();
  ASSERT_TRUE(upnp.setup(PORT, LOCAL).mapped);
  // A stale mapping of ours from an earlier run on the second router.
  lan_.with_service(CONTROL_2, [](FakeLan::Service& s) {
    // Keyed by external port; the value is internal client, internal port and lease.
    s.table["8080"] = {LOCAL, "8080", "3600"};
  });
  int deletes = 0;
  lan_.with_service(CONTROL_1, [&deletes](FakeLan::Service& s) {
    // Takes over the answers of this service: it claims the mapping is ours, so that the removal
    // gets as far as deleting, and then refuses. It goes in after setup, so the counter sees
    // nothing but deletions.
    s.answer = [&deletes](const std::string& action, const net::upnp::Arguments&) {
      if (action == "GetSpecificPortMappingEntry") {
        return CallResult{true, 0, "", {{"NewInternalClient", LOCAL}, {"NewInternalPort", "8080"}}};
      }
      ++deletes;
      return CallResult{false, 501, "501 ActionFailed", {}};
    };
  });
  lan_.forget_requests();
  upnp.remove(PORT, LOCAL);
  EXPECT_EQ(requested("discover"), Lines{LOCAL});
  EXPECT_EQ(deletes, 2);  // directly, then in the walk
  EXPECT_FALSE(lan_.mapping(CONTROL_2, PORT));
  EXPECT_EQ(lines_, (Lines{"Error borrando UPnP directo: 501 ActionFailed",
                           "Error borrando UPnP en Router 1 "
                           "(http://192.168.1.1:5000/rootDesc.xml): 501 ActionFailed"}));
  // It stays remembered for the next removal.
  EXPECT_TRUE(upnp.has_service());
}

// Nothing was set up, so remove has no service to ask directly and walks the LAN. An entry is
// deleted only where the router's answer names LOCAL as the internal client.
TEST_F(UpnpMapping, WithoutARememberedServiceOnlyOurMappingsAreRemoved) {
  for (int n : {1, 2, 3, 4}) lan_.add(FakeLan::router(n));
  // Router 1: ours. Router 2: the port goes to another PC. Router 3: nothing mapped.
  // Router 4: ours, but it cannot say so.
  lan_.with_service(CONTROL_1, [](FakeLan::Service& s) { s.table["8080"] = {LOCAL, "8080", "0"}; });
  lan_.with_service(CONTROL_2, [](FakeLan::Service& s) {
    s.table["8080"] = {"192.168.1.33", "8080", "0"};
  });
  const std::string control_4 = "http://192.168.1.4:5000/ctl/IPConn";
  lan_.with_service(control_4, [](FakeLan::Service& s) {
    s.table["8080"] = {LOCAL, "8080", "0"};
    // Leaves out GetSpecificPortMappingEntry, so the owner cannot be asked; the entry then stays,
    // even though it is ours.
    s.actions = std::vector<std::string>{"AddPortMapping", "DeletePortMapping"};
  });
  auto upnp = mapping();
  upnp.remove(PORT, LOCAL);
  EXPECT_EQ(requested("DeletePortMapping"), Lines{CONTROL_1});
  EXPECT_FALSE(lan_.mapping(CONTROL_1, PORT));
  ASSERT_TRUE(lan_.mapping(CONTROL_2, PORT));
  EXPECT_EQ(lan_.mapping(CONTROL_2, PORT)->internal_client, "192.168.1.33");
  EXPECT_TRUE(lan_.mapping(control_4, PORT));
  // All four are described: deleting the entry on Router 1 does not end the walk, whereas an
  // accepted mapping does end it in setup.
  EXPECT_EQ(requested("describe").size(), 4u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(UpnpMapping, RemovalFailuresArePrintedAndTheWalkGoesOn) {
  FakeLan::Device gone = FakeLan::router(9);
  gone.describe_fails = true;
  lan_.add(gone);
  for (int n : {1, 2}) lan_.add(FakeLan::router(n));
  for (const std::string& control : {CONTROL_1, CONTROL_2}) {
    lan_.with_service(control, [](FakeLan::Service& s) {
      s.answer = [](const std::string& action, const net::upnp::Arguments&) {
        if (action == "GetSpecificPortMappingEntry") {
          return CallResult{false, 0, "sin respuesta a tiempo", {}};
        }
        // Other actions would succeed, so a deletion sent without knowing the owner would leave no
        // line; the last check of the test is what catches it.
        return CallResult{true, 0, "", {}};
      };
    });
  }
  auto upnp = mapping();
  upnp.remove(PORT, LOCAL);
  EXPECT_EQ(lines_,
            (Lines{"Error eliminando UPnP: http://192.168.1.9:5000/rootDesc.xml: HTTP 404",
                   "Error borrando UPnP en Router 1 (http://192.168.1.1:5000/rootDesc.xml): "
                   "sin respuesta a tiempo",
                   "Error borrando UPnP en Router 2 (http://192.168.1.2:5000/rootDesc.xml): "
                   "sin respuesta a tiempo"}));
  EXPECT_TRUE(requested("DeletePortMapping").empty());
}

TEST_F(UpnpMapping, AMappingGoneFromTheRouterNeedsNoWalk) {
  lan_.add(FakeLan::router(1));
  auto upnp = mapping();
  ASSERT_TRUE(upnp.setup(PORT, LOCAL).mapped);
  // Expired, or the router restarted.
  lan_.with_service(CONTROL_1, [](FakeLan::Service& s) { s.table.clear(); });
  lan_.forget_requests();
  upnp.remove(PORT, LOCAL);
  // One question settles it: the service has no entry for the port, so there is nothing to delete
  // and the service is forgotten. A refused deletion, in contrast, keeps it remembered.
  EXPECT_EQ(requested("GetSpecificPortMappingEntry"), Lines{CONTROL_1});
  EXPECT_TRUE(requested("discover").empty());
  EXPECT_TRUE(requested("DeletePortMapping").empty());
  EXPECT_FALSE(upnp.has_service());
  EXPECT_TRUE(lines_.empty());
}

// Asking all twenty routers would take at least 20 x 30 = 600 ms against a limit of 100 ms, so
// about four answers fit. The bound of 10 calls leaves slack, and a slow machine only makes fewer
// calls.
TEST_F(UpnpMapping, AWalkOverSlowRoutersEndsAtItsTimeLimit) {
  for (int n = 1; n <= 20; ++n) {
    FakeLan::Device device = FakeLan::router(n);
    device.services[0].answer = [](const std::string&, const net::upnp::Arguments&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return CallResult{false, 0, "sin respuesta a tiempo", {}};
    };
    lan_.add(device);
  }
  net::upnp::Mapping upnp(
      lan_.factory(), 3600, [this](const std::string& line) { lines_.push_back(line); },
      std::chrono::milliseconds(100));
  EXPECT_FALSE(upnp.setup(PORT, LOCAL).mapped);
  EXPECT_LT(requested("AddPortMapping").size(), 10u);
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back(), "UPnP Error: los routers no respondieron a tiempo");

  lines_.clear();
  // The failed setup remembered no service, so this removal is a walk too and is cut off in the
  // same way.
  upnp.remove(PORT, LOCAL);
  EXPECT_LT(requested("GetSpecificPortMappingEntry").size(), 10u);
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back(), "Error eliminando UPnP: los routers no respondieron a tiempo");
}

TEST_F(UpnpMapping, DeviceTextInTheLinesIsMadeReadable) {
  FakeLan::Device device = FakeLan::router(1);
  device.name = "Router\n\x1b[2Jfalso";
  device.services[0].answer = [](const std::string&, const net::upnp::Arguments&) {
    return CallResult{false, 0, std::string(1000, 'e') + "\r\n", {}};
  };
  lan_.add(device);
  auto upnp = mapping();
  EXPECT_FALSE(upnp.setup(PORT, LOCAL).mapped);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("Error UPnP en Router??[2Jfalso (http://", 0), 0u) << lines_[0];
  EXPECT_EQ(lines_[0].find('\n'), std::string::npos);
  // Name, address and error share one line, so the 1000 letters of the error must have been cut to
  // stay under this bound.
  EXPECT_LT(lines_[0].size(), 600u);
}

}  // namespace
