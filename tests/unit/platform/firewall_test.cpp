// The firewall rule on Linux against fake firewall-cmd, ufw and pkexec: which firewall
// is asked, the exact commands run (elevated ones through pkexec), and what is reported.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_tools.hpp"
#include "platform/firewall.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Calls;
using testing_support::FakeTools;
using testing_support::write_text;

// Runs firewall_rule_exists and add_firewall_rule with scripted tools on PATH, then compares the
// logged argument vectors with the exact calls expected. The fixture supplies one set of tools and
// a probe whose ufw.conf lies in their scratch folder. Tests that need a fresh log for each case
// build a local FakeTools, whose bin folder becomes PATH, but keep using the fixture's probe.
// Firewalld's state is asked first, and ufw matters only when firewalld is stopped or absent.
const std::vector<std::string> STATE = {"firewall-cmd", "--state"};
// Expected without pkexec in front: looking up a rule must not raise a prompt.
const std::vector<std::string> UFW_STATUS = {"ufw", "status"};

// Port 22 is allowed without a comment and 8080 with one, for IPv4 and IPv6, so a lookup has both
// kinds of line to tell apart.
constexpr char UFW_LISTING[] = R"(Status: active

To                         Action      From
--                         ------      ----
22/tcp                     ALLOW       Anywhere
8080/tcp                   ALLOW       Anywhere                   # Celvara 8080
22/tcp (v6)                ALLOW       Anywhere (v6)
8080/tcp (v6)              ALLOW       Anywhere (v6)              # Celvara 8080
)";

class Firewall : public ::testing::Test {
 protected:
  Firewall() { probe_.admin_dirs.clear(); }  // never the host's own tools

  // Only a call whose first argument is --state gets 252; other firewall-cmd calls still exit 0.
  void firewalld_stopped() const { tools_.set_status("firewall-cmd", "--state", 252); }
  void ufw_config(const std::string& text) const { write_text(probe_.ufw_config, text); }
  // Both steps are needed: without a status of its own, firewall-cmd --state exits 0, which reads
  // as a running firewalld, and ufw would not be reached.
  void ufw_on() const {
    firewalld_stopped();
    ufw_config("ENABLED=yes\n");
  }

  // Must stay above probe_, whose initializer asks it for the scratch folder.
  FakeTools tools_{{"firewall-cmd", "ufw", "pkexec"}};
  // Only the path is set. The file does not exist until ufw_config writes it, so a test that skips
  // that step runs without a ufw setting.
  platform::FirewallProbe probe_{tools_.dir() / "ufw.conf"};
};

TEST_F(Firewall, FirewalldIsAskedForTheTcpPort) {
  struct Case {
    int query_status;
    bool allowed;
  };
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    FakeTools tools({"firewall-cmd", "ufw", "pkexec"});
    // No status is given for --state, so it exits 0 and firewalld counts as running. The answer
    // then rests on the query's status: 0 is allowed, 1 is not.
    tools.set_status("firewall-cmd", "--query-port=8080/tcp", c.query_status);
    EXPECT_EQ(platform::firewall_rule_exists(8080, probe_), c.allowed) << c.query_status;
    EXPECT_EQ(tools.calls(), (Calls{STATE, {"firewall-cmd", "--query-port=8080/tcp"}}));
  }
}

TEST_F(Firewall, FirewalldAddIsPermanentAndReloadedOnlyAfterItWorked) {
  // A granted pkexec logs its own call and then runs its arguments, so one elevated command shows
  // up twice in the log: first with pkexec in front, then as the tool itself.
  const std::vector<std::string> pkexec_add = {"pkexec", "firewall-cmd", "--permanent",
                                               "--add-port=8080/tcp"};
  const std::vector<std::string> add = {"firewall-cmd", "--permanent", "--add-port=8080/tcp"};
  struct Case {
    const char* label;
    std::optional<int> pkexec_status;  // nullopt: the prompt is granted
    int add_status;
    Calls expected;
  };
  const Case cases[] = {
      {"granted",
       std::nullopt,
       0,
       {STATE,
        pkexec_add,
        add,
        {"pkexec", "firewall-cmd", "--reload"},
        {"firewall-cmd", "--reload"}}},
      {"the add fails", std::nullopt, 1, {STATE, pkexec_add, add}},
      {"prompt dismissed", 126, 0, {STATE, pkexec_add}},
      {"not authorised", 127, 0, {STATE, pkexec_add}},
  };
  for (const Case& c : cases) {
    FakeTools tools({"firewall-cmd", "ufw", "pkexec"});
    // Once it has a status, the pkexec script exits with it instead of running its arguments. That
    // is why the refused cases expect no bare firewall-cmd call after the prompt.
    if (c.pkexec_status) tools.set_status("pkexec", "*", *c.pkexec_status);
    tools.set_status("firewall-cmd", "--permanent", c.add_status);
    // True in all four cases, even when the prompt is refused or the add exits 1, so the result
    // does not prove that the rule exists. Only the call list tells the cases apart, and the
    // reload appears only after an add that worked.
    EXPECT_TRUE(platform::add_firewall_rule(8080, probe_)) << c.label << ": pkexec was started";
    EXPECT_EQ(tools.calls(), c.expected) << c.label;
  }
}

TEST_F(Firewall, UfwCountsOnlyWhenItsSettingSaysEnabled) {
  struct Case {
    const char* label;
    std::optional<std::string> config;  // nullopt: no file
    bool asks_ufw;
  };
  const Case cases[] = {
      {"enabled", "ENABLED=yes\n", true},
      {"enabled among other settings", "# comment\nIPV6=yes\nENABLED=yes\nLOGLEVEL=low\n", true},
      {"quoted", "ENABLED=\"yes\"\n", true},
      {"blanks and CRLF around", "  ENABLED=yes \r\n", true},
      {"no final newline", "ENABLED=yes", true},
      {"disabled", "ENABLED=no\n", false},
      {"commented out", "#ENABLED=yes\n", false},
      {"the last one wins", "ENABLED=yes\nENABLED=no\n", false},
      {"not quite yes", "ENABLED=yess\n", false},
      {"no setting", "LOGLEVEL=low\n", false},
      {"no file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeTools tools({"firewall-cmd", "ufw", "pkexec"});
    // Without this firewalld would count as running and the setting under test would play no part.
    tools.set_status("firewall-cmd", "--state", 252);
    // The setting lies in the fixture's folder and outlives each case, so it is removed to make
    // "no file" true. Removing a file that is not there is no error.
    fs::remove(probe_.ufw_config);
    if (c.config) ufw_config(*c.config);
    // ufw lists no rule of ours, so asking it reads as blocked.
    EXPECT_EQ(platform::firewall_rule_exists(8080, probe_), !c.asks_ufw) << c.label;
    // With ufw off, the state probe must be the only call; the true result above then means that
    // no firewall is active.
    const Calls expected = c.asks_ufw ? Calls{STATE, UFW_STATUS} : Calls{STATE};
    EXPECT_EQ(tools.calls(), expected) << c.label;
  }
}

TEST_F(Firewall, UfwRuleIsFoundByItsNameInTheComment) {
  struct Case {
    const char* label;
    int port;
    std::string listing;
    int status;
    bool allowed;
  };
  // The name for port 80 is the beginning of the one for 8080, so the lookup must match it whole.
  // The last case prints a listing that does hold the rule but exits 1, and the status outweighs
  // the text.
  const Case cases[] = {
      {"listed", 8080, UFW_LISTING, 0, true},
      {"listed for IPv6 only", 8080,
       "8080/tcp (v6)              ALLOW       Anywhere (v6)              # Celvara 8080\n", 0,
       true},
      {"a longer port's rule", 80, UFW_LISTING, 0, false},
      {"a shorter port's rule", 8080, "80/tcp  ALLOW  Anywhere  # Celvara 80\n", 0, false},
      {"allowed without our comment", 8080, "8080/tcp  ALLOW  Anywhere\n", 0, false},
      {"refused to a user who is not root", 8080, UFW_LISTING, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's tools serve all cases. Status lines pile up in their files, but the script
    // keeps the last match, so the newest one counts.
    ufw_on();
    tools_.set_output("ufw", c.listing);
    tools_.set_status("ufw", "status", c.status);
    EXPECT_EQ(platform::firewall_rule_exists(c.port, probe_), c.allowed);
  }
}

TEST_F(Firewall, UfwAddAllowsThePortUnderTheRuleName) {
  ufw_on();
  const std::vector<std::string> allow = {"ufw", "allow", "8080/tcp", "comment", "Celvara 8080"};
  // The same command with pkexec in front, built from allow so that the two expected calls cannot
  // drift apart.
  std::vector<std::string> pkexec_allow = {"pkexec"};
  pkexec_allow.insert(pkexec_allow.end(), allow.begin(), allow.end());

  EXPECT_TRUE(platform::add_firewall_rule(8080, probe_));
  EXPECT_EQ(tools_.calls(), (Calls{STATE, pkexec_allow, allow}));

  // A second set of tools takes over PATH with an empty log, while the probe still reads the
  // fixture's ufw.conf, which ufw_on left enabled.
  FakeTools refused({"firewall-cmd", "ufw", "pkexec"});
  refused.set_status("firewall-cmd", "--state", 252);
  refused.set_status("pkexec", "*", 126);
  EXPECT_TRUE(platform::add_firewall_rule(8080, probe_));
  EXPECT_EQ(refused.calls(), (Calls{STATE, pkexec_allow}));
}

TEST_F(Firewall, FirewalldComesFirstWhenBothAreOn) {
  // Firewalld is left running, since --state exits 0 by default. Though ufw is enabled too, the
  // log must hold no ufw call.
  ufw_config("ENABLED=yes\n");
  EXPECT_TRUE(platform::firewall_rule_exists(8080, probe_));
  EXPECT_EQ(tools_.calls(), (Calls{STATE, {"firewall-cmd", "--query-port=8080/tcp"}}));
}

TEST_F(Firewall, WithNoActiveFirewallThePortIsOpenAndNothingIsAdded) {
  ufw_config("ENABLED=no\n");
  struct Case {
    const char* label;
    bool firewalld_installed;
    Calls expected;
  };
  // STATE is expected twice because the lookup and the add each probe firewalld; neither relies on
  // the other's answer. With the tool absent nothing is logged, and both still return true.
  for (const Case& c : {Case{"firewalld stopped", true, {STATE, STATE}},
                        Case{"firewalld not installed", false, {}}}) {
    FakeTools tools({"ufw", "pkexec"});
    if (c.firewalld_installed) {
      tools.install("firewall-cmd", testing_support::FAKE_TOOL_SCRIPT);
      tools.set_status("firewall-cmd", "--state", 252);
    }
    EXPECT_TRUE(platform::firewall_rule_exists(8080, probe_)) << c.label;
    EXPECT_TRUE(platform::add_firewall_rule(8080, probe_)) << c.label;
    EXPECT_EQ(tools.calls(), c.expected) << c.label;
  }
}

TEST_F(Firewall, WithoutPkexecTheAddFails) {
  // Firewalld runs for the first add, ufw is on for the second. Each probes the state and then
  // finds no pkexec, hence two STATE calls and two false results.
  fs::remove(tools_.bin() / "pkexec");
  EXPECT_FALSE(platform::add_firewall_rule(8080, probe_)) << "firewalld";
  ufw_on();
  EXPECT_FALSE(platform::add_firewall_rule(8080, probe_)) << "ufw";
  EXPECT_EQ(tools_.calls(), (Calls{STATE, STATE})) << "nothing but the probes ran";
}

TEST_F(Firewall, ToolsOffPathAreFoundInTheAdminFolders) {
  const fs::path sbin = tools_.dir() / "sbin";
  fs::create_directory(sbin);
  // The script finds its log and settings through the parent of its own folder. As sbin lies
  // beside bin, the moved ufw shares the same calls and ufw.out files.
  fs::rename(tools_.bin() / "ufw", sbin / "ufw");
  // The first folder is not created, so the search has to go on past a missing one.
  probe_.admin_dirs = {tools_.dir() / "empty", sbin};
  ufw_on();
  tools_.set_output("ufw", UFW_LISTING);

  EXPECT_TRUE(platform::firewall_rule_exists(8080, probe_));
  EXPECT_TRUE(platform::add_firewall_rule(8080, probe_));
  // Since ufw is not on PATH here, pkexec must be handed its full path. The script logs only its
  // base name, which is why the call after it reads plain "ufw".
  const std::string ufw = (sbin / "ufw").string();
  EXPECT_EQ(tools_.calls(), (Calls{STATE,
                                   UFW_STATUS,
                                   STATE,
                                   {"pkexec", ufw, "allow", "8080/tcp", "comment", "Celvara 8080"},
                                   {"ufw", "allow", "8080/tcp", "comment", "Celvara 8080"}}));

  // Now ufw is enabled by its setting but found nowhere. The answer must be blocked, not open as
  // when no firewall is active.
  probe_.admin_dirs.clear();
  EXPECT_FALSE(platform::firewall_rule_exists(8080, probe_)) << "ufw cannot be run: blocked";
}

}  // namespace
