// The real panel under a real X server, ended the ways a user's session ends it: its
// server child must never outlive it, and a clean end saves the settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "session_support.hpp"

namespace session_test {
namespace {

const nlohmann::ordered_json USER = {{"username", "ana"},
                                     {"password", "clave-1"},
                                     {"folders", nlohmann::ordered_json::array()},
                                     {"collapsed", false}};

// Set up to start its server at once. The wizard is left unfinished, so the panel shows
// the mode selection and looks up no address outside this machine.
nlohmann::ordered_json autostart_settings() {
  return {{"wizard_completed", false},
          {"autostart", true},
          {"enable_public_ip", false},
          {"users", nlohmann::ordered_json::array({USER})}};
}

// The server that a panel started: a child of it, once it answers on the port.
pid_t server_of(pid_t panel, int port) {
  pid_t server = -1;
  eventually(
      [&] {
        const auto children = children_of(panel);
        if (children.size() != 1 || http_status(port) < 0) return false;
        server = children.front();
        return true;
      },
      20);
  return server;
}

class PanelSession : public ::testing::Test {
 protected:
  void SetUp() override { install.write_config(autostart_settings()); }

  // The panel, started as the desktop starts it: no terminal, its own session folder.
  // Whatever it asks of the internet (the update check) goes to a closed local port.
  void start_panel(Process& panel) {
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port);
    panel.pid = spawn({install.binary().string()},
                      {{"DISPLAY", x.display()},
                       {"ALL_PROXY", nowhere},
                       {"HTTPS_PROXY", nowhere},
                       {"https_proxy", nowhere},
                       {"http_proxy", nowhere},
                       {"NO_PROXY", ""},
                       {"no_proxy", ""},
                       {"QT_QPA_PLATFORM", "xcb"},
                       {"HOME", (install.dir() / "home").string()},
                       {"XDG_RUNTIME_DIR", (install.dir() / "runtime").string()},
                       {"XDG_CONFIG_HOME", (install.dir() / "home" / ".config").string()}},
                      install.dir() / "panel.log");
    ASSERT_GT(panel.pid, 0);
  }

  std::string log() const { return install.read_file("panel.log"); }

  // Within 5 s of its panel's end the server is gone and its port free for the next one.
  void expect_server_gone(pid_t server) {
    EXPECT_TRUE(eventually([&] { return !running(server) && port_free(install.port()); }, 5))
        << "server " << server << " still running: " << running(server) << "\n"
        << log();
  }

  XServer x;
  Install install;
  int closed_port = free_port();
};

TEST_F(PanelSession, TerminationClosesInOrder) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Process panel;
    start_panel(panel);
    Leftover server{server_of(panel.pid, install.port()), install.binary()};
    ASSERT_GT(server.pid, 0) << log();
    // Only the closing save can bring the file back.
    std::filesystem::remove(install.dir() / "config.json");
    ::kill(panel.pid, sig);
    EXPECT_EQ(panel.wait(15), 0) << log();
    expect_server_gone(server.pid);
    const auto saved = install.read_config();
    ASSERT_TRUE(saved) << log();
    EXPECT_EQ(saved->at("port"), install.port());
    EXPECT_EQ(saved->at("users").at(0).at("username"), "ana");
  }
}

TEST_F(PanelSession, KilledPanelTakesItsServerAlong) {
  Process panel;
  start_panel(panel);
  Leftover server{server_of(panel.pid, install.port()), install.binary()};
  ASSERT_GT(server.pid, 0) << log();
  ::kill(panel.pid, SIGKILL);
  panel.wait(10);
  expect_server_gone(server.pid);

  // The next panel starts a server of its own on the same port.
  Process next;
  start_panel(next);
  Leftover next_server{server_of(next.pid, install.port()), install.binary()};
  ASSERT_GT(next_server.pid, 0) << log();
  EXPECT_NE(next_server.pid, server.pid);
  EXPECT_EQ(parent_of(next_server.pid), next.pid);
  EXPECT_EQ(log().find("Error iniciando servidor"), std::string::npos) << log();
  ::kill(next.pid, SIGTERM);
  EXPECT_EQ(next.wait(15), 0) << log();
  expect_server_gone(next_server.pid);
}

TEST_F(PanelSession, LostDisplayTakesTheServerAlongAndSaves) {
  Process panel;
  start_panel(panel);
  Leftover server{server_of(panel.pid, install.port()), install.binary()};
  ASSERT_GT(server.pid, 0) << log();
  std::filesystem::remove(install.dir() / "config.json");
  ::kill(x.process().pid, SIGKILL);  // the X server dies under the session
  x.process().wait(10);
  EXPECT_TRUE(panel.wait(15).has_value()) << log();
  expect_server_gone(server.pid);
  EXPECT_TRUE(install.read_config()) << log();
}

// A close request while a box waits for the owner: the box goes, the panel closes in order.
TEST_F(PanelSession, TerminationWhileABoxIsOpen) {
  // Another program holds the port, so the start fails and the panel says so in a box.
  const testing_support::PortHolder holder(install.port());
  ASSERT_TRUE(holder.ok());
  Process panel;
  start_panel(panel);
  // Printed right before the box waits for an answer.
  ASSERT_TRUE(
      eventually([&] { return log().find("Error del Servidor:") != std::string::npos; }, 20))
      << log();
  std::filesystem::remove(install.dir() / "config.json");
  ::kill(panel.pid, SIGTERM);
  EXPECT_EQ(panel.wait(15), 0) << log();
  EXPECT_TRUE(install.read_config()) << log();
}

}  // namespace
}  // namespace session_test
