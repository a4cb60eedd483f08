// Many signed-in clients at once against the real server: every request answered,
// every change and download in the log, memory within bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "file_ops_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::ServerProcess;
using testing_support::write_text;

namespace {

#ifdef CELVARA_SANITIZED
constexpr int LOAD_SECONDS = 6;
constexpr bool MEMORY_BOUNDS_HOLD = false;  // sanitizers keep freed memory aside
#else
constexpr int LOAD_SECONDS = 20;
constexpr bool MEMORY_BOUNDS_HOLD = true;
#endif
constexpr const char* BOUNDARY = "----celvara-load-boundary-8Hq1";

class ServerLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    share = server.files() / "share";
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    body_of_big = big;
    write_text(share / "grande.bin", big);
    for (int i = 0; i < 5; ++i) write_text(share / "lote" / ("f" + std::to_string(i) + ".txt"), "dato " + std::to_string(i));
    fs::create_directories(share / "subidas");
    server.write_config({{"users",
                          {{{"username", "ana"},
                            {"password", "clave"},
                            {"folders", {{{"path", share.string()}, {"allow_uploads", true}}}}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  std::string sign_in() {
    auto client = server.client();
    client.set_read_timeout(60);
    auto res = client.Post("/login", "username=ana&password=clave", "application/x-www-form-urlencoded");
    if (!res || res->status != 302) return "";
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  ServerProcess server;
  fs::path share;
  std::string body_of_big;
};

}  // namespace

TEST_F(ServerLoad, SixtyFourSignedInClientsAtOnceLoseNothing) {
  constexpr int CLIENTS = 64;
  std::atomic<int> failures{0}, requests{0}, uploads{0}, downloads{0}, batches{0};
  std::mutex lock;
  std::vector<std::string> first_failures;
  auto fail = [&](const std::string& what) {
    ++failures;
    std::lock_guard<std::mutex> guard(lock);
    if (first_failures.size() < 10) first_failures.push_back(what);
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LOAD_SECONDS);
  // The kernel's peak (VmHWM) of a process of many threads can read lower later on, once
  // the heap is trimmed: the peak is the highest of readings taken all along.
  std::atomic<long> peak_kib{0};
  auto note_peak = [&] {
    const long now = server.peak_resident_kib();
    for (long seen = peak_kib.load(); now > seen && !peak_kib.compare_exchange_weak(seen, now);) {
    }
  };
  std::thread sampler([&] {
    while (std::chrono::steady_clock::now() < deadline) {
      note_peak();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      const std::string cookie = sign_in();
      ++requests;
      if (cookie.empty()) return fail("sign-in of client " + std::to_string(c));
      auto client = server.client();
      // Generous: a slow answer under the sanitizers is no failure, a lost one is.
      client.set_read_timeout(60);
      client.set_write_timeout(60);
      std::mt19937 gen(static_cast<unsigned>(c));
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(i);
        switch (i % 4) {
          case 0: {
            auto res = client.Get("/0", {{"Cookie", cookie}});
            if (!res || res->status != 200 || res->body.find("grande.bin") == std::string::npos)
              fail("list " + tag);
            break;
          }
          case 1: {
            const std::size_t from = gen() % (body_of_big.size() - 4096);
            const std::size_t to = from + gen() % 4096;
            auto res = client.Get("/0/grande.bin", {{"Cookie", cookie},
                                                    {"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}});
            if (!res || res->status != 206 || res->body != body_of_big.substr(from, to - from + 1))
              fail("range " + tag);
            // Every eighth round a whole download, which the log counts.
            if (i % 8 == 1) {
              auto whole = client.Get("/0/grande.bin?download=1", {{"Cookie", cookie}});
              ++requests;
              if (!whole || whole->status != 200 || whole->body != body_of_big) fail("download " + tag);
              else ++downloads;
            }
            break;
          }
          case 2: {
            const std::string name = "s" + tag + ".txt";
            auto res = client.Post("/upload/0/subidas", {{"Cookie", cookie}},
                                   testing_support::multipart_body({{"file", name, "contenido " + tag}}, BOUNDARY),
                                   std::string("multipart/form-data; boundary=") + BOUNDARY);
            if (!res || res->status != 200) fail("upload " + tag + (res ? ": " + res->body : ""));
            else ++uploads;
            break;
          }
          case 3: {
            auto res = client.Post("/download_batch", {{"Cookie", cookie}}, R"({"paths":["0/lote"]})",
                                   "application/json");
            if (!res || res->status != 200 || res->body.rfind("PK", 0) != 0) fail("zip " + tag);
            else ++batches;
            break;
          }
        }
        ++requests;
      }
    });
  }
  for (auto& t : clients) t.join();
  sampler.join();
  note_peak();
  std::cout << "[ load ] " << requests.load() << " requests from " << CLIENTS << " clients in "
            << LOAD_SECONDS << " s, peak resident " << peak_kib.load() << " KiB\n";
  // The figures docs/reliability.md reports (scripts/reliability-report reads them).
  RecordProperty("clients", CLIENTS);
  RecordProperty("seconds", LOAD_SECONDS);
  RecordProperty("requests", requests.load());
  RecordProperty("failed_requests", failures.load());
  RecordProperty("uploads", uploads.load());
  RecordProperty("downloads", downloads.load());
  RecordProperty("zips", batches.load());
  RecordProperty("peak_resident_kib", std::to_string(peak_kib.load()));

  EXPECT_EQ(failures.load(), 0) << testing::PrintToString(first_failures);
  EXPECT_TRUE(server.running());
  // Every upload reported as stored is on the disk.
  std::size_t stored = 0;
  for (const auto& entry : fs::directory_iterator(share / "subidas")) {
    (void)entry;
    ++stored;
  }
  EXPECT_EQ(stored, static_cast<std::size_t>(uploads.load()));

  // The log is one JSON document holding every sign-in and every entry they made;
  // a stop writes what is still queued.
  server.stop();
  auto log = nlohmann::json::parse(server.read_file("security_log.json"), nullptr, false);
  ASSERT_TRUE(log.is_array());
  std::map<std::string, int> actions;
  int sign_ins = 0;
  for (const auto& record : log) {
    if (record.value("outcome", "") == "Acceso Exitoso") ++sign_ins;
    for (const auto& entry : record.value("activity", nlohmann::json::array()))
      ++actions[entry.value("action", "")];
  }
  RecordProperty("logged_sign_ins", sign_ins);
  EXPECT_EQ(sign_ins, CLIENTS) << log.size() << " records";
  EXPECT_EQ(actions["Subida"], uploads.load());
  EXPECT_EQ(actions["Descarga"], downloads.load());
  EXPECT_EQ(actions["Descarga Múltiple"], batches.load());
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(peak_kib.load(), 256 * 1024) << "peak resident memory in KiB";
  }
}

// Hundreds of connections that send nothing, or a request that never ends, leave room
// for a new visitor to sign in and see the listing.
TEST_F(ServerLoad, FiveHundredIdleConnectionsLeaveRoomToSignInAndList) {
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "connection " << i;
    if (i % 2 == 1) {
      const std::string partial =
          "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 100\r\n\r\nusername=a";
      ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    idle.push_back(fd);
  }
  int served = 0;
  for (int round = 0; round < 3; ++round) {
    const std::string cookie = sign_in();
    ASSERT_FALSE(cookie.empty()) << "round " << round;
    auto res = server.client().Get("/0", {{"Cookie", cookie}});
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("grande.bin"), std::string::npos);
    ++served;
  }
  RecordProperty("connections_held", static_cast<int>(idle.size()));
  RecordProperty("sign_ins_while_held", served);
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(server.running());
}
