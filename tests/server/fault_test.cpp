// The real server killed, starved of disk or losing its folders: what was on the disk
// before stays whole, and the server keeps answering what it still can.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "file_ops_fixture.hpp"
#include "platform/files.hpp"
#include "server/handlers/file_ops.hpp"

namespace fs = std::filesystem;
using testing_support::connect_loopback;
using testing_support::eventually;
using testing_support::names_in;
using testing_support::Part;
using testing_support::read_text;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::write_text;

namespace {

#ifdef CELVARA_TEST_HOOKS
constexpr bool HOOKS = true;
#else
constexpr bool HOOKS = false;
#endif

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// The id of a process that has ended, as a writer killed mid-write leaves behind.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Writes into path until the file system holds not one byte more.
void fill_up(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(1 << 20, 'x');
  for (std::size_t size = block.size(); fd >= 0 && size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  if (fd >= 0) ::close(fd);
}

// The temporaries of the data directory's atomic rewrites and the notes of uploads in
// progress: what a killed server leaves beside its files.
std::vector<std::string> data_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(dir))
    if (platform::atomic_temp_writer(name) || name.starts_with("upload-in-progress-"))
      found.push_back(name);
  return found;
}

bool has_capability(pid_t pid, int capability) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("CapEff:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> capability) & 1;
  return false;
}

// Every path under dir except the server's log and the temporary of its rewrite, which the
// server writes at will (a kill can land in a rewrite; the next start sweeps what it left).
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("security_log") && !name.starts_with(".security_log.json.tmp-"))
      found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class FaultResilience : public testing_support::ServerTest {
 protected:
  static constexpr const char* BOUNDARY = "----celvara-fault-boundary-Q2x9";

  void SetUp() override {
    share = server.files() / "share";
    fs::create_directories(share);
  }

  void TearDown() override {
    for (const fs::path& path : locked_out) {
      std::error_code ec;
      fs::permissions(path, fs::perms::owner_all, ec);
    }
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    if (!elsewhere.empty()) fs::remove_all(elsewhere, ec);
  }

  // A folder outside the server's own, for a share that must not sit on its file system.
  fs::path make_elsewhere() {
    elsewhere = server.dir().string() + "-elsewhere";
    fs::create_directories(elsewhere);
    return elsewhere;
  }

  // Mounts a file system of the given kind; false when this machine does not allow it.
  bool mount_tmpfs(const fs::path& at, const char* options) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
    mounts.push_back(at);
    return true;
  }
  bool make_read_only(const fs::path& at) {
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.push_back(at);
    return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  void write_config() {
    server.write_config({{"users",
                          {{{"username", "ana"},
                            {"password", "clave"},
                            {"folders", {{{"path", share.string()}, {"allow_uploads", true}}}}}}}});
  }

  void start() {
    write_config();
    ASSERT_TRUE(server.start()) << server.output();
  }

  // Starts a server that folder permissions bind. Root reads any folder whatever its
  // mode, so as root the server is started from a thread that gave up that power:
  // capabilities belong to a thread, and a child started from it gets no more. False
  // where that cannot be done here.
  bool start_bound_by_permissions() {
    write_config();
    if (::geteuid() != 0) return server.start();
    bool started = false;
    std::thread([&] {
      if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
          ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)
        started = server.start();
    }).join();
    return started && !has_capability(server.pid(), CAP_DAC_OVERRIDE) &&
           !has_capability(server.pid(), CAP_DAC_READ_SEARCH);
  }

  std::string sign_in() { return session_of(); }

  httplib::Result upload(const std::string& cookie, const std::string& name,
                         const std::string& content) {
    return server.client().Post(
        "/upload/0", {{"Cookie", cookie}},
        testing_support::multipart_body({{"file", name, content}}, BOUNDARY),
        std::string("multipart/form-data; boundary=") + BOUNDARY);
  }

  // Kills the server twice while it builds an archive of the share; nothing is left.
  void kill_during_zips(const std::string& cookie, int& kills);

  std::vector<std::string> upload_leftovers() const {
    std::vector<std::string> found;
    for (const std::string& name : names_in(share))
      if (name.starts_with(".celvara-upload-")) found.push_back(name);
    return found;
  }

  fs::path share;
  fs::path elsewhere;
  std::vector<fs::path> mounts;
  std::vector<fs::path> locked_out;  // given their permissions back at the end
};

}  // namespace

TEST_F(FaultResilience, KilledInTheMiddleOfAnUploadTheOriginalIsIntact) {
  write_text(share / "doc.bin", "contenido original");
  start();
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());

  const std::string head = std::string("--") + BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"doc.bin\""
                           "\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::size_t promised = 64u << 20;
  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /upload/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                   "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
                   "\r\nContent-Length: " + std::to_string(promised) + "\r\n\r\n" + head);
  const std::string chunk = random_bytes(1 << 20, 7);
  send_all(fd, chunk);
  // Killed once the new content has started to reach the disk.
  std::string partial;
  EXPECT_TRUE(eventually([&] {
    for (const std::string& name : upload_leftovers()) {
      std::error_code ec;
      if (fs::file_size(share / name, ec) > 0) partial = name;
    }
    return !partial.empty();
  }));
  ASSERT_FALSE(partial.empty());

  // Meanwhile half an upload is nothing the web can see or touch.
  auto client = server.client();
  const httplib::Headers with_cookie = {{"Cookie", cookie}};
  auto listing = client.Get("/0", with_cookie);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_NE(listing->body.find("doc.bin"), std::string::npos);
  EXPECT_EQ(listing->body.find(partial), std::string::npos);
  for (const std::string& path : {"/0/" + partial, "/0/" + partial + "?download=1"})
    EXPECT_EQ(client.Get(path, with_cookie)->status, 404) << path;
  EXPECT_EQ(
      client.Post("/delete/0/" + partial, with_cookie, "", "application/x-www-form-urlencoded")
          ->status,
      404);
  EXPECT_EQ(client
                .Post("/rename/0/" + partial, with_cookie, "new_name=visible.bin",
                      "application/x-www-form-urlencoded")
                ->status,
            404);
  for (const std::string& paths :
       std::vector<std::string>{R"(["0"])", R"(["0/)" + partial + R"("])"}) {
    auto zip = client.Post("/download_batch", with_cookie, R"({"paths":)" + paths + "}",
                           "application/json");
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->status, 200) << paths;
    EXPECT_EQ(zip->body.find(partial), std::string::npos) << paths;
  }
  EXPECT_TRUE(fs::exists(share / partial));

  server.kill();
  ::close(fd);
  EXPECT_EQ(read_text(share / "doc.bin"), "contenido original");
  EXPECT_FALSE(upload_leftovers().empty());  // what the kill leaves, until the next start
  ASSERT_TRUE(server.start()) << server.output();
  EXPECT_EQ(upload_leftovers(), std::vector<std::string>{});
  EXPECT_EQ(names_in(share), std::vector<std::string>{"doc.bin"});
  EXPECT_EQ(data_leftovers(server.dir()), std::vector<std::string>{});
  auto res = server.client().Get("/0/doc.bin", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "contenido original");
  // The next upload of the name completes over the original.
  res = upload(cookie, "doc.bin", "nuevo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_text(share / "doc.bin"), "nuevo");
  // Its note is gone with it (the log's own rewrite may still be under way).
  EXPECT_TRUE(eventually([&] { return data_leftovers(server.dir()).empty(); }))
      << testing::PrintToString(data_leftovers(server.dir()));
  // Nor can anything be given a temporary's name, to vanish from sight.
  res = upload(cookie, partial, "escondido");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  res = server.client().Post("/rename/0/doc.bin", {{"Cookie", cookie}}, "new_name=" + partial,
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(names_in(share), std::vector<std::string>{"doc.bin"});
  RecordProperty("kills", 1);
}

// The last byte is in and flushed, the rename not yet done (a test hook holds the
// server there): killed at that moment, the original stays and the next start removes
// the complete temporary with its note.
TEST_F(FaultResilience, KilledBetweenTheLastByteAndTheRenameTheOriginalIsIntact) {
  if (!HOOKS) GTEST_SKIP() << "needs a build with -DCELVARA_TEST_HOOKS=ON";
  write_text(share / "doc.bin", "contenido original");
  start();
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  const fs::path hold = server.dir() / server::file_ops::TEST_PAUSE_BEFORE_RENAME_FILE;
  write_text(hold, "");
  const std::string content = random_bytes(3 << 20, 11);
  std::thread sender([&] { upload(cookie, "doc.bin", content); });
  EXPECT_TRUE(eventually([&] {
    const auto left = upload_leftovers();
    std::error_code ec;
    return left.size() == 1 && fs::file_size(share / left.front(), ec) == content.size();
  }));
  server.kill();
  sender.join();
  fs::remove(hold);
  EXPECT_EQ(read_text(share / "doc.bin"), "contenido original");
  EXPECT_EQ(upload_leftovers().size(), 1u);
  EXPECT_FALSE(data_leftovers(server.dir()).empty());  // its note
  ASSERT_TRUE(server.start()) << server.output();
  EXPECT_EQ(upload_leftovers(), std::vector<std::string>{});
  EXPECT_EQ(data_leftovers(server.dir()), std::vector<std::string>{});
  EXPECT_EQ(read_text(share / "doc.bin"), "contenido original");
}

// The server as a container starts it: process 1 of a process-id namespace of its own,
// so every start has the same number. Nothing outside the namespace is touched.
class PidOneServer {
 public:
  explicit PidOneServer(const ServerProcess& server) : server_(server) {}
  ~PidOneServer() { kill(); }

  // False where a namespace cannot be made here, or the server did not come up.
  bool start() {
    int report[2];
    if (::pipe(report) != 0) return false;
    outer_ = ::fork();
    if (outer_ == 0) {
      ::close(report[0]);
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(3);
      const pid_t inner = ::fork();  // the first child in the namespace is its process 1
      if (inner == 0) {
        const int out = ::open((server_.dir() / "server.log").c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string binary = (server_.dir() / "celvara").string();
        ::execl(binary.c_str(), binary.c_str(), "--run-server", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      (void)::write(report[1], &inner, sizeof inner);
      int status = 0;
      ::waitpid(inner, &status, 0);
      ::_exit(0);
    }
    ::close(report[1]);
    if (::read(report[0], &server_pid_, sizeof server_pid_) != sizeof server_pid_) server_pid_ = -1;
    ::close(report[0]);
    if (server_pid_ <= 0) {
      ::waitpid(outer_, nullptr, 0);
      outer_ = -1;
      return false;
    }
    return eventually([&] {
      const int fd = connect_loopback(server_.port());
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    });
  }

  // SIGKILL to the namespace's process 1 ends it and everything in it.
  void kill() {
    if (server_pid_ > 0) ::kill(server_pid_, SIGKILL);
    if (outer_ > 0) ::waitpid(outer_, nullptr, 0);
    server_pid_ = outer_ = -1;
  }

 private:
  const ServerProcess& server_;
  pid_t outer_ = -1;
  pid_t server_pid_ = -1;  // as this test's namespace sees it
};

// Restarted as process 1 again, the server tells its killed predecessor, which had the
// same number, from itself, and sweeps what it left: an upload's temporary and note,
// and a cut-off rewrite of the log.
TEST_F(FaultResilience, ARestartWithTheSameProcessIdSweepsItsPredecessorsLeftovers) {
  write_text(share / "doc.bin", "contenido original");
  write_config();
  PidOneServer first(server);
  if (!first.start()) GTEST_SKIP() << "no process-id namespace can be made here";
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  const std::string head = std::string("--") + BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"doc.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /upload/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                   "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
                   "\r\nContent-Length: " + std::to_string(64 << 20) + "\r\n\r\n" + head +
                   random_bytes(2 << 20, 5));
  ASSERT_TRUE(eventually([&] { return upload_leftovers().size() == 1; }));
  first.kill();
  ::close(fd);
  write_text(server.dir() / ".security_log.json.tmp-1-aaaaaaaaaaaa-Zz9Yy8", "a medias");
  const auto left = data_leftovers(server.dir());
  ASSERT_EQ(left.size(), 2u);
  for (const std::string& name : left) EXPECT_NE(name.find("-1-"), std::string::npos) << name;

  PidOneServer second(server);
  ASSERT_TRUE(second.start()) << server.output();
  EXPECT_EQ(upload_leftovers(), std::vector<std::string>{});
  EXPECT_EQ(data_leftovers(server.dir()), std::vector<std::string>{});
  EXPECT_EQ(read_text(share / "doc.bin"), "contenido original");
}

// Sign-ins rewrite the log; a kill at any moment leaves the old or the new log.
TEST_F(FaultResilience, KilledWhileTheLogIsRewrittenTheLogStaysWhole) {
  start();
#ifdef CELVARA_SANITIZED
  constexpr int ROUNDS = 5;
#else
  constexpr int ROUNDS = 15;
#endif
  std::mt19937 gen(42);
  std::size_t last_records = 0;
  int rounds_with_leftovers = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    if (round > 0) {
      ASSERT_TRUE(server.start()) << server.output();
      // What the killed server left half written is gone before anything is served.
      EXPECT_EQ(data_leftovers(server.dir()), std::vector<std::string>{}) << "round " << round;
    }
    const pid_t writer = server.pid();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&, c] {
        while (!stop.load()) {
          auto client = server.client();
          client.set_connection_timeout(1);
          client.set_read_timeout(1);
          client.Post("/login",
                      c % 2 ? "username=ana&password=clave" : "username=ana&password=mala",
                      "application/x-www-form-urlencoded");
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + gen() % 200));
    server.kill();
    stop = true;
    for (auto& t : clients) t.join();
    const auto left = data_leftovers(server.dir());
    rounds_with_leftovers += !left.empty();
    for (const std::string& name : left)  // each names its dead writer, so the start can tell
      EXPECT_EQ(platform::atomic_temp_writer(name), writer) << name;

    // Killed before the first sign-in was written (a slow sanitized build): no log yet
    // is the old state too.
    const fs::path log_file = server.dir() / "security_log.json";
    if (last_records == 0 && !fs::exists(log_file)) continue;
    const std::string text = read_text(log_file);
    auto log = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(log.is_array()) << "round " << round << ": " << text.substr(0, 300);
    // Records are only ever added (none is old enough to be dropped).
    EXPECT_GE(log.size(), last_records) << "round " << round;
    last_records = log.size();
  }
  EXPECT_GT(last_records, 0u);
  RecordProperty("kills", ROUNDS);
  RecordProperty("log_records", std::to_string(last_records));
  RecordProperty("kills_leaving_a_temporary", rounds_with_leftovers);
}

// The panel saves config.json with the same rewrite at any moment: a start removes only
// the temporaries whose writer has ended.
TEST_F(FaultResilience, AStartRemovesOnlyTheTemporariesOfEndedWriters) {
  const std::string ended = std::to_string(ended_process());
  const std::string panel = std::to_string(::getpid());  // alive, and not the server
  const std::vector<std::string> stale = {".security_log.json.tmp-" + ended + "-Ab12Cd",
                                          ".config.json.tmp-" + ended + "-Zz9Yy8"};
  const std::string live = ".config.json.tmp-" + panel + "-Qq1Ww2";
  for (const std::string& name : stale) write_text(server.dir() / name, "a medias");
  write_text(server.dir() / live, "a medias");
  start();
  EXPECT_EQ(data_leftovers(server.dir()), std::vector<std::string>{live});
  EXPECT_EQ(read_text(server.dir() / live), "a medias");
}

// An archive is sent as it is made: a kill partway leaves nothing behind.
TEST_F(FaultResilience, KilledDuringAZipNoTemporaryFileIsLeft) {
  for (int i = 0; i < 24; ++i)
    write_text(share / ("f" + std::to_string(i) + ".bin"),
               random_bytes(1 << 20, static_cast<unsigned>(i)));
  start();
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  int kills = 0;
  kill_during_zips(cookie, kills);
  RecordProperty("kills", kills);
}

void FaultResilience::kill_during_zips(const std::string& cookie, int& kills) {
  const auto before = tree(server.dir());
  // One whole archive first, to learn how long building one takes here: the kills then
  // fall inside the build whatever the machine's speed.
  const auto started = std::chrono::steady_clock::now();
  auto whole = server.client().Post("/download_batch", {{"Cookie", cookie}}, R"({"paths":["0"]})",
                                    "application/json");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  ASSERT_EQ(tree(server.dir()), before);

  for (long delay_ms : {took / 4, took / 2}) {
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    const std::string body = R"({"paths":["0"]})";
    send_all(fd, "POST /download_batch HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    server.kill();
    ++kills;
    ::close(fd);
    EXPECT_EQ(tree(server.dir()), before) << "killed after " << delay_ms << " ms";
    ASSERT_TRUE(server.start()) << server.output();
    EXPECT_EQ(tree(server.dir()), before) << "restarted after " << delay_ms << " ms";
  }
}

TEST_F(FaultResilience, ASharedFolderThatGoesAwayWhileBrowsedIs404) {
  write_text(share / "sub" / "a.txt", "a");
  start();
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  auto client = server.client();
  ASSERT_EQ(client.Get("/0/sub", {{"Cookie", cookie}})->status, 200);

  fs::remove_all(share / "sub");
  EXPECT_EQ(client.Get("/0/sub", {{"Cookie", cookie}})->status, 404);
  EXPECT_EQ(client.Get("/0/sub/a.txt", {{"Cookie", cookie}})->status, 404);
  fs::remove_all(share);
  for (const char* path : {"/0", "/0/sub", "/0/sub/a.txt"})
    EXPECT_EQ(client.Get(path, {{"Cookie", cookie}})->status, 404) << path;
  // A file where the folder was is no folder to list either.
  write_text(share, "ahora soy un archivo");
  EXPECT_EQ(client.Get("/0/sub", {{"Cookie", cookie}})->status, 404);
  auto root = client.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_TRUE(server.running());
}

TEST_F(FaultResilience, AnUploadThatFillsTheDiskKeepsTheOldContent) {
  if (!mount_tmpfs(share, "size=1m")) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string original = random_bytes(200 << 10, 1);
  write_text(share / "doc.bin", original);
  start();
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());

  auto res = upload(cookie, "doc.bin", random_bytes(2 << 20, 2));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500) << res->body;
  EXPECT_EQ(read_text(share / "doc.bin"), original);
  EXPECT_EQ(names_in(share), std::vector<std::string>{"doc.bin"});
  // Room enough again: the same server takes a small upload.
  res = upload(cookie, "nota.txt", "cabe");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_text(share / "nota.txt"), "cabe");
}

TEST_F(FaultResilience, AReadOnlyDataDirectoryRefusesChangesAndKeepsServing) {
  write_text(share / "doc.txt", "original");
  start();
  std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  if (!make_read_only(server.dir()) || !make_read_only(server.files()))
    GTEST_SKIP() << "a read-only bind mount is not allowed here";
  const auto before = tree(server.dir());
  const std::string log_before = read_text(server.dir() / "security_log.json");

  // Signing in still works: the log is best effort.
  cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  auto client = server.client();
  auto listing = client.Get("/0", {{"Cookie", cookie}});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  auto res = upload(cookie, "doc.txt", "pisado");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500) << res->body;
  res = client.Post("/mkdir/0", {{"Cookie", cookie}}, "folder_name=nueva",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 200) << res->body;
  res = client.Post("/delete/0/doc.txt", {{"Cookie", cookie}}, "",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 200) << res->body;

  EXPECT_EQ(read_text(share / "doc.txt"), "original");
  EXPECT_EQ(tree(server.dir()), before);
  EXPECT_EQ(read_text(server.dir() / "security_log.json"), log_before);
  EXPECT_TRUE(server.running());
}

TEST_F(FaultResilience, AFullDiskWhileLoggingKeepsTheOldLogAndTheServerAnswers) {
  // The data directory is the program's own folder: a small tmpfs takes its place, with
  // a copy of the program and room for little more. The share lies elsewhere.
  const auto program = fs::file_size(CELVARA_BINARY);
  const std::string size = "size=" + std::to_string(program + (4 << 20));
  if (!mount_tmpfs(server.dir(), size.c_str()))
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  fs::copy_file(CELVARA_BINARY, server.dir() / "celvara");
  share = make_elsewhere();
  write_text(share / "doc.txt", "contenido");
  start();
  std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  auto client = server.client();
  const fs::path log_file = server.dir() / "security_log.json";
  ASSERT_EQ(client.Get("/0/doc.txt", {{"Cookie", cookie}})->status, 200);
  ASSERT_TRUE(eventually(
      [&] { return read_text(log_file).find("Archivo: doc.txt") != std::string::npos; }));
  const std::string log_before = read_text(log_file);

  fill_up(server.dir() / "relleno");
  const auto data_before = names_in(server.dir());
  // Every answer is the one a roomy disk gives: the log is best effort.
  auto res = client.Get("/0", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("doc.txt"), std::string::npos);
  res = client.Get("/0/doc.txt?download=1", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "contenido");
  res = upload(cookie, "nota.txt", "cabe en otro disco");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_text(share / "nota.txt"), "cabe en otro disco");
  res = client.Post("/mkdir/0", {{"Cookie", cookie}}, "folder_name=nueva",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  res = client.Post("/login", "username=ana&password=mala", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A sign-in's record is written, or given up, before its answer, and after every
  // change queued before it: from here on the server has tried them all.
  cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(client.Get("/", {{"Cookie", cookie}})->status, 200);

  EXPECT_EQ(read_text(log_file), log_before);
  EXPECT_TRUE(nlohmann::json::parse(log_before, nullptr, false).is_array());
  EXPECT_EQ(names_in(server.dir()), data_before);  // no temporary, no note left
  EXPECT_TRUE(server.running());

  // Room again: the records that follow are kept, and with them the two sign-ins
  // tried while the disk was full, which the server held meanwhile.
  fs::remove(server.dir() / "relleno");
  ASSERT_FALSE(sign_in().empty());
  const auto log = nlohmann::json::parse(read_text(log_file), nullptr, false);
  ASSERT_TRUE(log.is_array());
  EXPECT_EQ(log.size(), nlohmann::json::parse(log_before).size() + 3);
}

// The folder is there but the server may not read it. Modes from none at all to
// reading without entering: the listing answers with its own text, a file that cannot
// be reached is not found, and the rest of the share is served as before.
TEST_F(FaultResilience, ASharedFolderMadeUnreadableWhileBrowsedIsRefusedClearly) {
  write_text(share / "sub" / "a.txt", "a");
  write_text(share / "b.txt", "b");
  if (!start_bound_by_permissions())
    GTEST_SKIP() << "no way here to start the server without root's reading rights";
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  auto client = server.client();
  const httplib::Headers with_cookie = {{"Cookie", cookie}};
  ASSERT_EQ(client.Get("/0/sub", with_cookie)->status, 200);
  locked_out = {share / "sub", share};

  constexpr const char* DENIED = "Permiso denegado para acceder a esta carpeta.";
  struct Case {
    const char* what;
    fs::perms mode;
    int folder_status;
    int file_status;
  };
  const Case cases[] = {
      {"nothing allowed", fs::perms::none, 403, 404},
      {"entering only", fs::perms::owner_exec, 403, 200},
      {"reading names only", fs::perms::owner_read, 200, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(share / "sub", c.mode);
    auto folder = client.Get("/0/sub", with_cookie);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->status, c.folder_status);
    if (c.folder_status == 403) {
      EXPECT_EQ(folder->body, DENIED);
    } else {
      EXPECT_NE(folder->body.find("a.txt"), std::string::npos);
    }
    EXPECT_EQ(client.Get("/0/sub/a.txt", with_cookie)->status, c.file_status);
    auto parent = client.Get("/0", with_cookie);
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->status, 200);
    EXPECT_NE(parent->body.find("sub"), std::string::npos);
    EXPECT_EQ(client.Get("/0/b.txt", with_cookie)->body, "b");
  }

  // The shared folder itself: refused the same way, while the root listing stands.
  fs::permissions(share, fs::perms::none);
  auto folder = client.Get("/0", with_cookie);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 403);
  EXPECT_EQ(folder->body, DENIED);
  EXPECT_EQ(client.Get("/", with_cookie)->status, 200);

  // Given back its rights, it is served again by the same server.
  fs::permissions(share, fs::perms::owner_all);
  fs::permissions(share / "sub", fs::perms::owner_all);
  folder = client.Get("/0/sub", with_cookie);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 200);
  EXPECT_NE(folder->body.find("a.txt"), std::string::npos);
  EXPECT_TRUE(server.running());
}
