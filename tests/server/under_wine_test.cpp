// Cases for the Windows build only, run by scripts/test-windows against celvara.exe under
// wine: the data directory under APPDATA, the hidden attribute, the stop by the named
// event and by TerminateProcess, and the system's own words for a refused rename. The
// script names the helper that makes Windows calls from inside wine and the prefix's
// APPDATA; without them (a Linux run) each case says it was left out.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "explorer_items.hpp"
#include "file_ops_fixture.hpp"
#include "zip_reading.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::connect_loopback;
using testing_support::eventually;
using testing_support::FileOpsServer;
using testing_support::names_in;
using testing_support::read_reply;
using testing_support::read_text;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::write_text;

namespace {

constexpr const char* LEFT_OUT = "only for the Windows build under wine (scripts/test-windows)";

const char* wine_helper() {
  return std::getenv("CELVARA_WINE_HELPER");
}

// Runs the helper under wine with these arguments; its exit status.
int run_helper(const std::vector<std::string>& arguments) {
  std::vector<std::string> line{wine_helper()};
  line.insert(line.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : line) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The details of every activity entry in a security log, whatever record holds it.
std::multiset<std::string> activity_details(const json& log) {
  std::multiset<std::string> details;
  if (!log.is_array()) return details;
  for (const auto& record : log)
    for (const auto& entry : record.value("activity", json::array()))
      details.insert(entry.value("details", ""));
  return details;
}

// An environment variable that the server started meanwhile inherits.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class UnderWine : public FileOpsServer {
 protected:
  void SetUp() override {
    if (wine_helper() == nullptr) GTEST_SKIP() << LEFT_OUT;
    FileOpsServer::SetUp();
  }
};

// The server as on a PC set to Spanish: wine takes the language from the locale.
class UnderWineInSpanish : public UnderWine {
  ScopedEnv spanish_{"LC_ALL", "es_ES.UTF-8"};
};

}  // namespace

// Without a config.json beside the program its files go to APPDATA\Celvara, and
// nothing lands beside the program.
TEST(UnderWineData, WithoutAConfigBesideTheProgramTheDataLivesUnderAppData) {
  const char* appdata = std::getenv("CELVARA_WINE_APPDATA");
  if (wine_helper() == nullptr || appdata == nullptr) GTEST_SKIP() << LEFT_OUT;
  const fs::path data = fs::path(appdata) / "Celvara";
  fs::remove_all(data);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{data};
  fs::create_directories(data);
  ServerProcess server;
  server.set_config_file(data / "config.json");
  server.write_config(
      {{"users", {{{"username", "ana"}, {"password", "clave"}, {"folders", json::array()}}}}});
  ASSERT_TRUE(server.start()) << server.output();
  auto wrong = server.client().Post("/login", "username=ana&password=mala",
                                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(eventually([&] {
    const json log = json::parse(read_text(data / "security_log.json"), nullptr, false);
    return log.is_array() && log.size() == 1 &&
           log[0].value("outcome", "") == "Credenciales Incorrectas";
  })) << read_text(data / "security_log.json")
      << server.output();
  EXPECT_FALSE(read_text(data / "secret.key").empty());
  EXPECT_TRUE(fs::exists(data / "server.pid"));
  for (const char* name : {"config.json", "secret.key", "security_log.json", "server.pid"})
    EXPECT_FALSE(fs::exists(server.dir() / name)) << name;
}

// The hidden attribute keeps an entry out of the listing, as Explorer does; the archive
// of the folder holding it still has everything, desktop.ini included.
TEST_F(UnderWine, HiddenEntriesAreLeftOutOfTheListingButGoIntoTheArchive) {
  const fs::path folder = share / "carpeta";
  for (const char* name : {"visible.txt", "oculto.txt", "Oculta/dentro.txt", "desktop.ini"})
    write_text(folder / name, name);
  ASSERT_EQ(run_helper({"hide", (folder / "oculto.txt").string(), (folder / "Oculta").string()}),
            0);
  auto page = server.client().Get("/0/carpeta", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(testing_support::item_names(page->body), std::vector<std::string>{"visible.txt"});

  auto zip = post_json(json{{"paths", {"0/carpeta"}}}.dump());
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->status, 200);
  const auto archive = testing_support::read_zip(zip->body);
  ASSERT_TRUE(archive.ok) << archive.error;
  std::map<std::string, std::string> files;
  for (const auto& entry : archive.entries)
    if (!entry.name.ends_with('/')) files[entry.name] = entry.content;
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{{"carpeta/visible.txt", "visible.txt"},
                                                {"carpeta/oculto.txt", "oculto.txt"},
                                                {"carpeta/Oculta/dentro.txt", "Oculta/dentro.txt"},
                                                {"carpeta/desktop.ini", "desktop.ini"}}));
}

// Stopped through its named event, the server writes what it logged before it goes and
// removes its record; ended by TerminateProcess, it leaves a log that still reads whole.
TEST_F(UnderWine, AStopByTheEventKeepsEveryEntryAndATerminatedOneLeavesAReadableLog) {
  sign_in();
  std::set<std::string> expected;
  for (const char* name : {"n1", "n2", "n3", "n4", "n5"}) {
    auto res = post_form("/mkdir/0", std::string("folder_name=") + name);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    expected.insert(std::string("Carpeta creada: ") + name + " en 0");
  }
  ASSERT_EQ(run_helper({"stop", server.dir().string()}), 0) << server.output();
  ASSERT_TRUE(eventually([&] { return !server.running(); }));
  EXPECT_FALSE(fs::exists(server.dir() / "server.pid"));
  const json stopped = json::parse(server.read_file("security_log.json"), nullptr, false);
  const auto after_stop = activity_details(stopped);
  EXPECT_EQ(std::set<std::string>(after_stop.begin(), after_stop.end()), expected);

  ASSERT_TRUE(server.start()) << server.output();
  sign_in();
  ASSERT_EQ(post_form("/mkdir/0", "folder_name=t1")->status, 200);
  expected.insert("Carpeta creada: t1 en 0");
  ASSERT_TRUE(eventually([&] {
    return activity_details(json::parse(server.settled_log(), nullptr, false))
               .count("Carpeta creada: t1 en 0") == 1;
  }));
  // One more change right before the end: its entry may be lost, never the file.
  ASSERT_EQ(post_form("/mkdir/0", "folder_name=t2")->status, 200);
  ASSERT_EQ(run_helper({"terminate", server.dir().string()}), 0) << server.output();
  ASSERT_TRUE(eventually([&] { return !server.running(); }));
  const json terminated = json::parse(server.read_file("security_log.json"), nullptr, false);
  ASSERT_TRUE(terminated.is_array()) << server.read_file("security_log.json");
  auto kept = activity_details(terminated);
  kept.erase("Carpeta creada: t2 en 0");
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), expected);
  // The next start takes over the record a terminated server could not remove.
  ASSERT_TRUE(server.start()) << server.output();
}

// Windows refuses to rename a folder while an upload writes inside it: the refusal is the
// system's own sentence in the PC's language, whole in UTF-8, and the upload completes
// where it began.
TEST_F(UnderWineInSpanish, ARenameRefusedDuringAnUploadAnswersInThePcsLanguage) {
  const std::string head = std::string("--") + BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"video.mp4\"\r\n\r\n";
  const std::string tail = std::string("\r\n--") + BOUNDARY + "--\r\n";
  const std::string half(1024 * 1024, 'v');
  fs::create_directories(share / "sub");
  const int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  send_all(
      fd, "POST /upload/0/sub HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
              "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
              "\r\nContent-Length: " + std::to_string(head.size() + 2 * half.size() + tail.size()) +
              "\r\n\r\n" + head + half);
  ASSERT_TRUE(eventually([&] { return upload_leftovers().size() == 1; }));
  auto renamed = post_form("/rename/0/sub", "new_name=movida");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 500) << renamed->body;
  const json answer = json::parse(renamed->body, nullptr, false);
  EXPECT_EQ(answer.value("error", ""), "Violación de recurso compartido") << renamed->body;
  send_all(fd, half + tail);
  const std::string reply = read_reply(fd, 20);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(read_text(share / "sub" / "video.mp4"), half + half);
  EXPECT_FALSE(fs::exists(share / "movida"));
  EXPECT_TRUE(eventually([&] { return upload_leftovers().empty(); }))
      << testing::PrintToString(upload_leftovers());
}
