// The server as the panel starts it: it names its panel and holds our end of its standard
// input. Closing that end is the stop request on every system, so it is tested here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <httplib.h>

#include "sandbox.hpp"
#include "session_support.hpp"
#include "settings/server_record.hpp"

namespace session_test {
namespace {

// A shared folder outside the data directory, with a file to look at.
struct Share {
  Share() { std::ofstream(dir / "nota.txt") << "hola"; }
  testing_support::TempDir folder{"celvara-share"};
  const std::filesystem::path& dir = folder.path();
};

nlohmann::ordered_json settings_sharing(const std::filesystem::path& folder) {
  return {{"users",
           {{{"username", "ana"},
             {"password", "clave"},
             {"folders", {{{"path", folder.string()}, {"allow_uploads", false}}}}}}}};
}

// The pipe that is the server's standard input.
struct Input {
  Input() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~Input() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  int read_end = -1;
  int write_end = -1;
};

class ServerLink : public ::testing::Test {
 protected:
  // Started as the panel starts it, with `panel` as the panel's id.
  void start(pid_t panel) {
    server.pid = spawn({install.binary().string(), "--run-server"},
                       {{settings::PANEL_PID_VARIABLE, std::to_string(panel)}},
                       install.dir() / "server.log", input.read_end);
    input.close_read();
  }
  bool listening() {
    return eventually([&] { return http_status(install.port()) > 0; }, 20);
  }
  std::string log() const { return install.read_file("server.log"); }

  Install install;
  Input input;
  Process server;
};

TEST_F(ServerLink, ClosedInputStopsItAndKeepsTheLastActivity) {
  Share share;
  install.write_config(settings_sharing(share.dir));
  start(::getpid());
  ASSERT_TRUE(listening()) << log();

  httplib::Client client("127.0.0.1", install.port());
  auto signed_in =
      client.Post("/login", "username=ana&password=clave", "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 302);
  const std::string set_cookie = signed_in->get_header_value("Set-Cookie");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  for (const char* path : {"/0/nota.txt", "/0"}) {
    auto answer = client.Get(path, {{"Cookie", cookie}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << path;
  }
  input.close_write();  // the panel's stop request
  EXPECT_EQ(server.wait(3), 0) << log();

  const auto records =
      nlohmann::json::parse(install.read_file("security_log.json"), nullptr, false);
  ASSERT_TRUE(records.is_array() && !records.empty()) << install.read_file("security_log.json");
  const auto activity = records.front().value("activity", nlohmann::json::array());
  ASSERT_FALSE(activity.empty()) << records.dump(2);
  EXPECT_NE(activity.dump().find("nota.txt"), std::string::npos) << records.dump(2);
  // An orderly end leaves no record of a running server behind.
  EXPECT_FALSE(std::filesystem::exists(install.dir() / settings::SERVER_RECORD_FILE_NAME));
}

TEST_F(ServerLink, EndsWithItsPanel) {
  install.write_config(settings_sharing(install.dir() / "home"));
  // A stand-in panel that starts the server, then dies as a killed panel does. The test
  // keeps a copy of the input pipe open, so only the parent's death can tell the server.
  Process panel;
  panel.pid = ::fork();
  if (panel.pid == 0) {
    const pid_t child = spawn({install.binary().string(), "--run-server"},
                              {{settings::PANEL_PID_VARIABLE, std::to_string(::getpid())}},
                              install.dir() / "server.log", input.read_end);
    ::_exit(child > 0 && ::pause() == 0 ? 0 : 1);
  }
  ASSERT_TRUE(listening()) << log();
  const auto children = children_of(panel.pid);
  ASSERT_EQ(children.size(), 1u);
  const pid_t server_pid = children.front();
  Leftover left_behind{server_pid, install.binary()};
  ::kill(panel.pid, SIGKILL);
  panel.wait(10);
  EXPECT_TRUE(eventually([&] { return !running(server_pid) && port_free(install.port()); }, 5))
      << log();
}

TEST_F(ServerLink, NeverServesWhenItsPanelIsGoneAlready) {
  install.write_config(settings_sharing(install.dir() / "home"));
  // Named a panel that is not its parent: that panel died and we were handed on.
  Process stand_in;
  stand_in.pid = ::fork();
  if (stand_in.pid == 0) ::_exit(0);
  stand_in.wait(10);
  start(stand_in.pid);
  EXPECT_EQ(server.wait(10), 0) << log();
  EXPECT_EQ(log().find("Servidor escuchando"), std::string::npos) << log();
}

TEST_F(ServerLink, RecordsItselfWhileItRuns) {
  install.write_config(settings_sharing(install.dir() / "home"));
  start(::getpid());
  ASSERT_TRUE(listening()) << log();
  const auto record =
      settings::parse_server_record(install.read_file(settings::SERVER_RECORD_FILE_NAME));
  ASSERT_TRUE(record) << install.read_file(settings::SERVER_RECORD_FILE_NAME);
  EXPECT_EQ(record->pid, server.pid);
  EXPECT_EQ(record->port, install.port());
  EXPECT_GT(record->start_time, 0u);
}

}  // namespace
}  // namespace session_test
