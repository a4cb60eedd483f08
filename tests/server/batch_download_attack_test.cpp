// /download_batch under attack by a signed-in client: bodies built to cost the parser,
// and a large archive asked for and abandoned. The server must refuse the first at the
// cost of their bytes, and stop the second when its client leaves, writing nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "file_ops_fixture.hpp"
#include "process_state.hpp"

namespace fs = std::filesystem;
using testing_support::connect_loopback;
using testing_support::FileOpsServer;
using testing_support::send_all;
using testing_support::write_text;

namespace {

#ifdef CELVARA_SANITIZED
constexpr bool MEMORY_BOUNDS_HOLD = false;  // shadow memory dwarfs the server's own
#else
constexpr bool MEMORY_BOUNDS_HOLD = true;
#endif

constexpr std::size_t MIB = 1024 * 1024;

// The status of the answer on fd, or 0 if none came within the seconds.
int read_status(int fd, int seconds) {
  std::string reply;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (reply.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

// Text repeated to size bytes between a head and a tail.
std::string filled(const std::string& head, const std::string& piece, const std::string& tail,
                   std::size_t size) {
  std::string body = head;
  body.reserve(size);
  while (body.size() + piece.size() + tail.size() <= size) body += piece;
  return body + tail;
}

// Seconds of CPU the process has used, user and system, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Every file below dir with its size.
std::map<std::string, std::uintmax_t> sizes_below(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> sizes;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) sizes[it->path().string()] = it->file_size(size_ec);
  }
  return sizes;
}

class BatchDownloadAttack : public FileOpsServer {
 protected:
  void SetUp() override {
    // The server's own temporary folder, so that nothing else writes there meanwhile.
    const testing_support::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    FileOpsServer::SetUp();
  }

  std::string request_head(const std::string& extra) const {
    return "POST /download_batch HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
           "\r\nContent-Type: application/json\r\n" + extra + "\r\n";
  }

  // A body naming the file count times.
  static std::string repeated_body(const std::string& subpath, int count) {
    std::string body = "{\"paths\":[";
    for (int i = 0; i < count; ++i) body += std::string(i ? "," : "") + "\"" + subpath + "\"";
    return body + "]}";
  }

  void write_big_file(const fs::path& path) {
    std::mt19937 rng(5);
    std::string big(10 * 1000 * 1000, '\0');
    for (char& c : big) c = static_cast<char>(rng() % 64);  // deflates, at a cost
    write_text(path, big);
  }

  testing_support::TempDir temp{"celvara-zip-tmp"};
};

}  // namespace

// Sixteen hostile bodies at once, each as large as the route takes or twice that:
// lists nested far down, and lists or members of many small objects. Each must be
// refused, and the server's memory stay near what the bodies themselves take.
TEST_F(BatchDownloadAttack, HostileBodiesAreRefusedWithoutBuildingThem) {
  constexpr std::size_t CAP = 4 * MIB;
  struct Hostile {
    const char* what;
    std::string body;
    bool chunked;  // sent without a length, so the server must count as it reads
  };
  const std::vector<Hostile> kinds = {
      {"nested lists", filled("{\"paths\":", "[", "", CAP - 1), false},
      {"many small objects in the list", filled("{\"paths\":[", "{\"a\":[]},", "{}]}", CAP - 1),
       false},
      {"many small objects beside the list",
       filled("{\"x\":[", "{},", "{}],\"paths\":[]}", CAP - 1), false},
      {"many empty texts", filled("{\"paths\":[", "\"\",", "\"\"]}", CAP - 1), false},
      {"8 MiB of small objects, no length", filled("{\"paths\":[", "{},", "{}]}", 2 * CAP), true},
      {"8 MiB of nested lists, declared", filled("{\"paths\":", "[", "", 2 * CAP), false},
  };
  constexpr int CLIENTS = 16;
  std::vector<int> statuses(CLIENTS, -1);
  std::vector<std::thread> clients;
  std::atomic<long> peak_kib{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      peak_kib = std::max(peak_kib.load(), server.peak_resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (int i = 0; i < CLIENTS; ++i)
    clients.emplace_back([&, i] {
      const Hostile& hostile = kinds[static_cast<std::size_t>(i) % kinds.size()];
      const int fd = connect_loopback(server.port());
      if (fd < 0) return;
      if (hostile.chunked) {
        send_all(fd, request_head("Transfer-Encoding: chunked\r\n"));
        for (std::size_t at = 0; at < hostile.body.size(); at += 256 * 1024) {
          const std::string piece = hostile.body.substr(at, 256 * 1024);
          std::ostringstream size;
          size << std::hex << piece.size();
          send_all(fd, size.str() + "\r\n" + piece + "\r\n");
        }
        send_all(fd, "0\r\n\r\n");
      } else {
        send_all(fd,
                 request_head("Content-Length: " + std::to_string(hostile.body.size()) + "\r\n") +
                     hostile.body);
      }
      statuses[static_cast<std::size_t>(i)] = read_status(fd, 60);
      ::close(fd);
    });
  for (std::thread& client : clients) client.join();
  done = true;
  watcher.join();
  peak_kib = std::max(peak_kib.load(), server.peak_resident_kib());

  for (int i = 0; i < CLIENTS; ++i) {
    const int status = statuses[static_cast<std::size_t>(i)];
    EXPECT_TRUE(status == 400 || status == 413)
        << kinds[static_cast<std::size_t>(i) % kinds.size()].what << ": " << status;
  }
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LE(peak_kib.load(), 512 * 1024) << "peak resident KiB";
  }
  // And the server still makes archives.
  write_text(share / "a.txt", "a");
  auto res = post_json(R"({"paths":["0/a.txt"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  RecordProperty("clients", CLIENTS);
  RecordProperty("peak_resident_kib", std::to_string(peak_kib.load()));
}

// 2.6 KB naming a 10 MB file 200 times asks for a 2 GB archive. The client reads for
// 0.3 s and leaves: nothing may grow on the data directory's disk or in the temporary
// folder, and the server's CPU time must stop growing about a second later.
TEST_F(BatchDownloadAttack, AnAbandonedArchiveStopsWithItsClient) {
  write_big_file(share / "grande.bin");
  const std::string body = repeated_body("0/grande.bin", 200);

  const auto data_before = sizes_below(server.dir());
  const auto temp_before = sizes_below(temp.path());
  const double cpu_before = cpu_seconds(server.pid());

  const int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, request_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  std::size_t received = 0;
  char buffer[65536];
  const auto leave_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < leave_at) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const double cpu_at_leaving = cpu_seconds(server.pid());

  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu_a_second_later = cpu_seconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu_three_seconds_later = cpu_seconds(server.pid());

  // Bytes came while later copies were still being deflated: the archive is streamed.
  EXPECT_GT(received, 64u * 1024);
  EXPECT_LT(received, 2000u * 1000 * 1000);
  EXPECT_LE(cpu_three_seconds_later - cpu_a_second_later, 0.25)
      << "CPU seconds used between one and three seconds after the client left";
  for (const auto& [before, now] : {std::pair{&data_before, sizes_below(server.dir())},
                                    std::pair{&temp_before, sizes_below(temp.path())}}) {
    for (const auto& [path, size] : now) {
      const auto old = before->find(path);
      EXPECT_TRUE(old != before->end() && size <= old->second) << path << ": " << size << " bytes";
    }
  }
  EXPECT_TRUE(server.running());
  RecordProperty("bytes_received", std::to_string(received));
  RecordProperty("cpu_ms_until_leaving",
                 std::to_string(std::lround((cpu_at_leaving - cpu_before) * 1000)));
  RecordProperty("cpu_ms_after_leaving",
                 std::to_string(std::lround((cpu_three_seconds_later - cpu_at_leaving) * 1000)));
}

// Clients that ask for large archives and never read hold what their archives made
// ahead: a bounded amount each. Sixteen of them from one address must not keep
// another household member's small ZIP waiting for their time-out.
TEST_F(BatchDownloadAttack, ArchivesNobodyReadsDoNotHoldUpOthers) {
  write_big_file(share / "grande.bin");
  write_text(share / "pequeño.txt", "poca cosa");
  const std::string body = repeated_body("0/grande.bin", 50);
  std::vector<int> stalled;
  for (int i = 0; i < 16; ++i) {
    // A small receive buffer: a client that never reads soon stops the server's sending.
    const int fd = testing_support::connect_loopback_from("127.0.0.2", server.port(), 4096);
    ASSERT_GE(fd, 0);
    send_all(fd, request_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    stalled.push_back(fd);
  }
  // Until their archives have made all they can ahead and the server is idle again.
  double cpu = cpu_seconds(server.pid());
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double now = cpu_seconds(server.pid());
    if (now - cpu < 0.02) break;
    cpu = now;
  }

  const auto started = std::chrono::steady_clock::now();
  auto client = server.client();
  client.set_read_timeout(40);
  auto res = client.Post("/download_batch", {{"Cookie", cookie}}, R"({"paths":["0/pequeño.txt"]})",
                         "application/json");
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.rfind("PK", 0), 0u);
  EXPECT_LT(waited_ms, 10000) << "ms for a one-file ZIP while 16 archives stall";
  const long peak = server.peak_resident_kib();
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LE(peak, 256 * 1024) << "peak resident KiB";
  }
  for (const int fd : stalled) ::close(fd);
  RecordProperty("connections_held", 16);
  RecordProperty("zip_ms_while_held", std::to_string(waited_ms));
  RecordProperty("peak_resident_kib", std::to_string(peak));
}
