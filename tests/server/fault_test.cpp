// The real server killed, starved of disk or losing its folders: what was on the disk
// before stays whole, and the server keeps answering what it still can.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "file_ops_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::Part;
using testing_support::read_text;
using testing_support::ServerProcess;
using testing_support::connect_loopback;
using testing_support::eventually;
using testing_support::send_all;
using testing_support::write_text;

namespace {


std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// Every path under dir except the server's log, which the server rewrites at will.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (!entry.path().filename().string().starts_with("security_log"))
      found.push_back(entry.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

class FaultResilience : public ::testing::Test {
 protected:
  static constexpr const char* BOUNDARY = "----celvara-fault-boundary-Q2x9";

  void SetUp() override {
    share = server.dir() / "share";
    fs::create_directories(share);
  }

  void TearDown() override {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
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

  void start() {
    server.write_config({{"users",
                          {{{"username", "ana"},
                            {"password", "clave"},
                            {"folders", {{{"path", share.string()}, {"allow_uploads", true}}}}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  std::string sign_in() {
    auto res = server.client().Post("/login", "username=ana&password=clave",
                                    "application/x-www-form-urlencoded");
    if (!res || res->status != 302) return "";
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  httplib::Result upload(const std::string& cookie, const std::string& name, const std::string& content) {
    return server.client().Post(
        "/upload/0", {{"Cookie", cookie}},
        testing_support::multipart_body({{"file", name, content}}, BOUNDARY),
        std::string("multipart/form-data; boundary=") + BOUNDARY);
  }

  std::vector<std::string> upload_leftovers() const {
    std::vector<std::string> found;
    for (const std::string& name : names_in(share))
      if (name.starts_with(".celvara-upload-")) found.push_back(name);
    return found;
  }

  ServerProcess server;
  fs::path share;
  std::vector<fs::path> mounts;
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
  EXPECT_TRUE(eventually([&] {
    for (const std::string& name : upload_leftovers()) {
      std::error_code ec;
      if (fs::file_size(share / name, ec) > 0) return true;
    }
    return false;
  }));
  server.kill();
  ::close(fd);

  EXPECT_EQ(read_text(share / "doc.bin"), "contenido original");
  ASSERT_TRUE(server.start()) << server.output();
  auto res = server.client().Get("/0/doc.bin", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "contenido original");
  // The next upload of the name completes over the original.
  res = upload(cookie, "doc.bin", "nuevo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_text(share / "doc.bin"), "nuevo");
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
  for (int round = 0; round < ROUNDS; ++round) {
    if (round > 0) {
      ASSERT_TRUE(server.start()) << server.output();
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&, c] {
        while (!stop.load()) {
          auto client = server.client();
          client.set_connection_timeout(1);
          client.set_read_timeout(1);
          client.Post("/login", c % 2 ? "username=ana&password=clave" : "username=ana&password=mala",
                      "application/x-www-form-urlencoded");
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + gen() % 200));
    server.kill();
    stop = true;
    for (auto& t : clients) t.join();

    const std::string text = read_text(server.dir() / "security_log.json");
    auto log = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(log.is_array()) << "round " << round << ": " << text.substr(0, 300);
    // Records are only ever added (none is old enough to be dropped).
    EXPECT_GE(log.size(), last_records) << "round " << round;
    last_records = log.size();
  }
  EXPECT_GT(last_records, 0u);
}

TEST_F(FaultResilience, KilledDuringAZipNoTemporaryFileIsLeft) {
  for (int i = 0; i < 24; ++i)
    write_text(share / ("f" + std::to_string(i) + ".bin"), random_bytes(1 << 20, static_cast<unsigned>(i)));
  start();
  const std::string cookie = sign_in();
  ASSERT_FALSE(cookie.empty());
  const auto before = tree(server.dir());
  // One whole archive first, to learn how long building one takes here: the kills then
  // fall inside the build whatever the machine's speed.
  const auto started = std::chrono::steady_clock::now();
  auto whole = server.client().Post("/download_batch", {{"Cookie", cookie}}, R"({"paths":["0"]})",
                                    "application/json");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started).count();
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
  if (!make_read_only(server.dir())) GTEST_SKIP() << "a read-only bind mount is not allowed here";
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
  res = client.Post("/delete/0/doc.txt", {{"Cookie", cookie}}, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 200) << res->body;

  EXPECT_EQ(read_text(share / "doc.txt"), "original");
  EXPECT_EQ(tree(server.dir()), before);
  EXPECT_EQ(read_text(server.dir() / "security_log.json"), log_before);
  EXPECT_TRUE(server.running());
}
