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
// A whole number of seconds that halves cleanly: the 64-client test runs for all of it, the family
// test for LOAD_SECONDS / 2, so 3 s here and 10 s in the plain build.
constexpr int LOAD_SECONDS = 6;
constexpr bool MEMORY_BOUNDS_HOLD = false;  // sanitizers keep freed memory aside
#else
constexpr int LOAD_SECONDS = 20;
constexpr bool MEMORY_BOUNDS_HOLD = true;
#endif
// Multipart delimiter for the uploads. It must not occur in the uploaded content, which here is
// short text or a run of one letter.
constexpr const char* BOUNDARY = "----celvara-load-boundary-8Hq1";

// Failed requests, with the first few named for the test's message.
class Failures {
 public:
  // The count is raised outside the lock and has no ceiling, while the list stops at ten entries:
  // 500 failures give count() == 500 and ten names.
  void add(const std::string& what) {
    ++count_;
    std::lock_guard<std::mutex> guard(lock_);
    if (first_.size() < 10) first_.push_back(what);
  }
  int count() const { return count_.load(); }
  // Takes the lock, so it may be called while clients still add; that is also why it is not const.
  std::string first() {
    std::lock_guard<std::mutex> guard(lock_);
    return testing::PrintToString(first_);
  }

 private:
  std::atomic<int> count_{0};
  std::mutex lock_;
  std::vector<std::string> first_;
};

// The server's peak resident memory, read every 20 ms until the deadline and once
// more at the end: the kernel's peak (VmHWM) of a process of many threads can read
// lower later on, once the heap is trimmed.
class PeakSampler {
 public:
  // The thread captures this and starts inside the initialiser list, so the sampler must stay
  // where it was built, and the server must outlive it.
  PeakSampler(ServerProcess& server, std::chrono::steady_clock::time_point until)
      : server_(server), thread_([this, until] {
          while (std::chrono::steady_clock::now() < until) {
            note();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // Covers a test that leaves early without finish(): destroying a joinable std::thread would end
  // the process. There is no stop flag, so this can block until the deadline.
  ~PeakSampler() {
    if (thread_.joinable()) thread_.join();
  }
  // After the join the caller is the sole writer, so the last reading cannot race with the thread.
  // The destructor then finds nothing left to join.
  long finish() {
    if (thread_.joinable()) thread_.join();
    note();
    return peak_kib_.load();
  }

 private:
  void note() {
    const long now = server_.peak_resident_kib();
    // Raises the stored peak, never lowers it. A failed exchange reloads seen, so the loop ends
    // when the value is stored or one at least as high is already there.
    for (long seen = peak_kib_.load(); now > seen && !peak_kib_.compare_exchange_weak(seen, now);) {
    }
  }
  ServerProcess& server_;
  std::atomic<long> peak_kib_{0};
  std::thread thread_;  // last: starts once the members above exist
};

// Starts a server with one account, ana, whose shared folder holds a 1 MiB file with known bytes,
// a small folder to zip and an empty folder for uploads. The requests address that shared folder
// as index 0.
class ServerLoad : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    share = server.files() / "share";
    std::string big(1 << 20, '\0');
    // The pattern repeats every 251 bytes, a prime, so a range served from an offset wrong by a
    // block of 4096 does not match by chance. Byte 1 is 31 and byte 9 is 279 % 251 = 28.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    // The copy that answers are compared with. The client threads read it without a lock, which
    // holds as long as nothing writes to it after SetUp.
    body_of_big = big;
    write_text(share / "grande.bin", big);
    for (int i = 0; i < 5; ++i)
      write_text(share / "lote" / ("f" + std::to_string(i) + ".txt"), "dato " + std::to_string(i));
    // Starts empty, so the number of entries found in it later can be compared directly with the
    // number of uploads that succeeded.
    fs::create_directories(share / "subidas");
    server.write_config({{"users",
                          {{{"username", "ana"},
                            {"password", "clave"},
                            {"folders", {{{"path", share.string()}, {"allow_uploads", true}}}}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  // Callers take an empty cookie to mean that the sign-in failed.
  std::string sign_in() { return session_of("ana", "clave", 60); }

  fs::path share;
  std::string body_of_big;
};

}  // namespace

// Each client thread signs in once and then rotates through listing, range, upload and zip until
// the deadline. Successes are counted on the client side, then matched against the folder and the
// log once the server has stopped.
TEST_F(ServerLoad, SixtyFourSignedInClientsAtOnceLoseNothing) {
  constexpr int CLIENTS = 64;
  // requests counts attempts, failed ones included. The other three rise only after a good answer,
  // because they are compared with what the server stored and logged.
  std::atomic<int> requests{0}, uploads{0}, downloads{0}, batches{0};
  Failures failures;
  auto fail = [&](const std::string& what) { failures.add(what); };

  // Shared by the clients and the sampler. Clients look at it only between rounds, so a round
  // already begun runs past it; the sampler's final reading covers that tail.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LOAD_SECONDS);
  PeakSampler sampler(server, deadline);
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    // c is copied because the loop goes on changing it. Everything else is captured by reference,
    // which needs the threads joined before these locals go.
    clients.emplace_back([&, c] {
      const std::string cookie = sign_in();
      ++requests;
      // Ends this client's thread: without a cookie each later request would fail for the same
      // reason and bury the cause.
      if (cookie.empty()) return fail("sign-in of client " + std::to_string(c));
      auto client = server.client();
      // Generous: a slow answer under the sanitizers is no failure, a lost one is.
      client.set_read_timeout(60);
      client.set_write_timeout(60);
      // Seeded with the client's number, so each client draws the same sequence of ranges in every
      // run, though how many it gets through varies.
      std::mt19937 gen(static_cast<unsigned>(c));
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        // Unique to a client and round, such as 3-6, so upload names cannot collide and a failure
        // message points to one request.
        const std::string tag = std::to_string(c) + "-" + std::to_string(i);
        switch (i % 4) {
          case 0: {
            auto res = client.Get("/0", {{"Cookie", cookie}});
            if (!res || res->status != 200 || res->body.find("grande.bin") == std::string::npos)
              fail("list " + tag);
            break;
          }
          case 1: {
            // from is at most size - 4097 and to at most 4095 beyond it, so the range ends by size
            // - 2, inside the file. Lengths run from 1 to 4096 bytes.
            const std::size_t from = gen() % (body_of_big.size() - 4096);
            const std::size_t to = from + gen() % 4096;
            auto res =
                client.Get("/0/grande.bin",
                           {{"Cookie", cookie},
                            {"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}});
            // Both ends of an HTTP range are inclusive, hence the + 1: bytes=10-19 is ten bytes. A
            // 200 with the whole file counts as a failure.
            if (!res || res->status != 206 || res->body != body_of_big.substr(from, to - from + 1))
              fail("range " + tag);
            // Every eighth round a whole download, which the log counts.
            if (i % 8 == 1) {
              auto whole = client.Get("/0/grande.bin?download=1", {{"Cookie", cookie}});
              // Rounds 1, 9, 17 and so on make two requests; the one after the switch counts just
              // the range.
              ++requests;
              if (!whole || whole->status != 200 || whole->body != body_of_big)
                fail("download " + tag);
              else
                ++downloads;
            }
            break;
          }
          case 2: {
            const std::string name = "s" + tag + ".txt";
            auto res = client.Post(
                "/upload/0/subidas", {{"Cookie", cookie}},
                testing_support::multipart_body({{"file", name, "contenido " + tag}}, BOUNDARY),
                std::string("multipart/form-data; boundary=") + BOUNDARY);
            // res is false when no answer came at all, so the body is added to the message only if
            // there is one.
            if (!res || res->status != 200)
              fail("upload " + tag + (res ? ": " + res->body : ""));
            else
              ++uploads;
            break;
          }
          case 3: {
            auto res = client.Post("/download_batch", {{"Cookie", cookie}},
                                   R"({"paths":["0/lote"]})", "application/json");
            // A zip archive begins with the letters PK. Searching backwards from position 0 tests
            // the start alone, so an error page that mentions them later does not pass.
            if (!res || res->status != 200 || res->body.rfind("PK", 0) != 0)
              fail("zip " + tag);
            else
              ++batches;
            break;
          }
        }
        ++requests;
      }
    });
  }
  for (auto& t : clients) t.join();
  // Taken after the joins and before server.stop(), so the last reading is of a server that is
  // still running.
  const long peak_kib = sampler.finish();
  std::cout << "[ load ] " << requests.load() << " requests from " << CLIENTS << " clients in "
            << LOAD_SECONDS << " s, peak resident " << peak_kib << " KiB\n";
  // The figures the reliability report shows (scripts/reliability-report reads them).
  RecordProperty("clients", CLIENTS);
  RecordProperty("seconds", LOAD_SECONDS);
  RecordProperty("requests", requests.load());
  RecordProperty("failed_requests", failures.count());
  RecordProperty("uploads", uploads.load());
  RecordProperty("downloads", downloads.load());
  RecordProperty("zips", batches.load());
  RecordProperty("peak_resident_kib", std::to_string(peak_kib));

  EXPECT_EQ(failures.count(), 0) << failures.first();
  EXPECT_TRUE(server.running());
  // Every upload reported as stored is on the disk.
  std::size_t stored = 0;
  // Counts every directory entry, so a partial file left behind would break the equality below
  // just as a lost upload would.
  for (const auto& entry : fs::directory_iterator(share / "subidas")) {
    (void)entry;
    ++stored;
  }
  EXPECT_EQ(stored, static_cast<std::size_t>(uploads.load()));

  // The log is one JSON document holding every sign-in and every entry they made;
  // a stop writes what is still queued.
  server.stop();
  // With exceptions turned off, a truncated or malformed log parses to a discarded value, which is
  // not an array, and the assertion below reports it instead of a throw.
  auto log = nlohmann::json::parse(server.read_file("security_log.json"), nullptr, false);
  ASSERT_TRUE(log.is_array());
  std::map<std::string, int> actions;
  int sign_ins = 0;
  for (const auto& record : log) {
    if (record.value("outcome", "") == "Acceso Exitoso") ++sign_ins;
    // A record without activity yields an empty array and adds nothing.
    for (const auto& entry : record.value("activity", nlohmann::json::array()))
      ++actions[entry.value("action", "")];
  }
  RecordProperty("logged_sign_ins", sign_ins);
  EXPECT_EQ(sign_ins, CLIENTS) << log.size() << " records";
  // The keys must match the server's own wording exactly. Indexing the map creates a missing
  // action as 0, so a log without it fails the comparison. Ranges are not in downloads, so they
  // must not be logged under that action.
  EXPECT_EQ(actions["Subida"], uploads.load());
  EXPECT_EQ(actions["Descarga"], downloads.load());
  EXPECT_EQ(actions["Descarga Múltiple"], batches.load());
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(peak_kib, 256 * 1024) << "peak resident memory in KiB";
  }
}

// Hundreds of connections that send nothing, or a request that never ends, leave room
// for a new visitor to sign in and see the listing.
TEST_F(ServerLoad, FiveHundredIdleConnectionsLeaveRoomToSignInAndList) {
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    const int fd = testing_support::connect_loopback(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    // Even connections send nothing. Odd ones send a complete head and 10 of the 100 body bytes
    // they promise, so the server is left waiting for 90 more: 250 of each kind.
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

// The family signed in and busy while one attack of each kind runs at once, each from
// an address of its own: every family request is answered right, the server stays up
// and its memory within bounds.
TEST_F(ServerLoad, TheFamilyIsServedWhileEveryAttackRuns) {
  using testing_support::connect_loopback_from;
  using testing_support::send_all;
  // eva's requests work on a folder of their own, so her uploads and archives leave the files the
  // family checks alone.
  const fs::path eve_share = server.files() / "eva";
  write_text(eve_share / "poco.txt", std::string(4096, 'e'));
  write_text(eve_share / "grande.bin", body_of_big);
  fs::create_directories(eve_share / "subidas");
  // SetUp has already started the server, so this configuration is written while it runs; ana is
  // listed again with the same password and folder.
  server.write_config(
      {{"users",
        {{{"username", "ana"},
          {"password", "clave"},
          {"folders", {{{"path", share.string()}, {"allow_uploads", true}}}}},
         {{"username", "eva"},
          {"password", "otra"},
          {"folders", {{{"path", eve_share.string()}, {"allow_uploads", true}}}}}}}});
  ASSERT_TRUE(testing_support::eventually([&] { return !sign_in().empty(); }));
  const std::string eve_cookie = server.signed_in_cookie("eva");
  // A complete header line with its line end, ready to splice into the raw requests; the library
  // client takes eve_cookie itself.
  const std::string eve = "Cookie: " + eve_cookie + "\r\n";
  const int port = server.port();
  constexpr int SECONDS = LOAD_SECONDS / 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SECONDS);
  // The one stop signal for all the threads below. It is checked between steps, so a blocking call
  // or a sleep can carry a thread past the deadline.
  auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
  std::atomic<long> attack_requests{0};
  std::vector<std::thread> attackers;

  // Half-sent heads trickled a byte at a time, more than an address may hold.
  for (int a = 0; a < 3; ++a)
    attackers.emplace_back([&, a] {
      const std::string source = "127.0.0." + std::to_string(20 + a);
      std::vector<int> held;
      while (running()) {
        // Tops the set up to 40. A failed connect ends the attempt until the next pass, 300 ms
        // later, instead of spinning on it.
        while (held.size() < 40) {
          const int fd = connect_loopback_from(source, port);
          if (fd < 0) break;
          send_all(fd, "GET /login HTTP/1.1\r\nHost: x\r\n");
          held.push_back(fd);
        }
        // Each byte lengthens a header line that gets no line end, so the head stays incomplete.
        // MSG_NOSIGNAL matters because the server may have closed the socket, and SIGPIPE would
        // end the whole test process.
        for (int fd : held) ::send(fd, "X", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The server may have cut some: open new ones in their place.
        for (auto it = held.begin(); it != held.end();) {
          char byte;
          // Zero means the server closed its side. MSG_DONTWAIT makes a quiet connection return -1
          // at once, so it is kept and the pass does not block.
          if (::recv(*it, &byte, 1, MSG_DONTWAIT) == 0) {
            ::close(*it);
            it = held.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (int fd : held) ::close(fd);
    });
  // Locked sign-ins with a 60 KB User-Agent, kept alive.
  attackers.emplace_back([&] {
    const std::string agent(60 * 1024, 'A');
    // The declared length is exactly that of the body, 12 + 1 + 13 = 26. Change them together, or
    // the next request on this kept-alive connection starts at the wrong byte.
    const std::string request =
        "POST /login HTTP/1.1\r\nHost: x\r\nUser-Agent: " + agent +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 26\r\n\r\n"
        "username=ana&password=nope";
    while (running()) {
      const int fd = connect_loopback_from("127.0.0.30", port);
      if (fd < 0) continue;
      for (int i = 0; i < 50 && running(); ++i) {
        send_all(fd, request);
        char buffer[8192];
        // Waiting for some answer before the next request paces the loop; a closed connection
        // leads to a new one.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        ++attack_requests;
      }
      ::close(fd);
    }
  });
  // File views as fast as one signed-in client can ask, each an activity entry.
  attackers.emplace_back([&] {
    auto client = server.client();
    while (running()) {
      client.Get("/0/poco.txt", {{"Cookie", eve_cookie}});
      ++attack_requests;
    }
  });
  // Archive requests nested past any sensible depth, and archives left after a glance.
  attackers.emplace_back([&] {
    // Well-formed JSON of 4 MiB, an array nested 2,097,152 deep, so it is the depth and not a
    // syntax error that the server has to deal with.
    const std::string nested = std::string(2 << 20, '[') + std::string(2 << 20, ']');
    std::string repeated = R"({"paths":[)";
    // A request of a few kilobytes naming the same 1 MiB file 200 times, about 200 MiB of content
    // if each mention is packed. The first item takes no comma.
    for (int i = 0; i < 200; ++i) repeated += std::string(i ? "," : "") + R"("0/grande.bin")";
    repeated += "]}";
    for (int round = 0; running(); ++round) {
      const std::string& body = round % 2 ? nested : repeated;
      const int fd = connect_loopback_from("127.0.0.40", port, 4096);
      if (fd < 0) continue;
      send_all(fd, "POST /download_batch HTTP/1.1\r\nHost: x\r\n" + eve +
                       "Content-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
      // Takes at most 16 KiB of the answer and then closes, which can leave the server in the
      // middle of sending an archive.
      char buffer[16384];
      ::recv(fd, buffer, sizeof buffer, 0);
      ::close(fd);
      ++attack_requests;
    }
  });
  // Uploads that stall after 256 KB and are dropped, from several addresses.
  attackers.emplace_back([&] {
    // Inside the body the delimiter carries two more dashes than the boundary named in the header.
    // No closing delimiter follows, so the file part stays open.
    const std::string head_part =
        "--" + std::string(BOUNDARY) +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n\r\n";
    while (running()) {
      std::vector<int> stalled;
      for (int i = 0; i < 60 && running(); ++i) {
        const int fd = connect_loopback_from("127.0.0." + std::to_string(50 + i / 15), port);
        if (fd < 0) continue;
        // Promises 100 MiB and sends a little over 256 KiB, so the server is left waiting for the
        // rest. A full batch of 60 sends about 15 MiB.
        send_all(fd, "POST /upload/0/subidas HTTP/1.1\r\nHost: x\r\n" + eve +
                         "Content-Type: multipart/form-data; boundary=" + BOUNDARY +
                         "\r\nContent-Length: 104857600\r\n\r\n" + head_part +
                         std::string(256 * 1024, 'u'));
        stalled.push_back(fd);
        ++attack_requests;
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
      for (int fd : stalled) ::close(fd);
    }
  });

  // The family meanwhile, from the PC's own address as on the home network.
  std::atomic<int> requests{0};
  std::atomic<long> slowest_sign_in_ms{0};
  Failures failures;
  auto fail = [&](const std::string& what) { failures.add(what); };
  PeakSampler sampler(server, deadline);
  std::vector<std::thread> family;
  for (int c = 0; c < 4; ++c)
    family.emplace_back([&, c] {
      auto client = server.client();
      client.set_read_timeout(30);
      for (int i = 0; running(); ++i) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(i);
        const auto started = std::chrono::steady_clock::now();
        const std::string cookie = sign_in();
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        // Several threads compete for the maximum. With ms = 500 and 400 stored, another thread
        // may store 450 first: the exchange fails, seen becomes 450 and it tries again. Had the
        // other stored 600, the loop would end.
        for (long seen = slowest_sign_in_ms.load();
             ms > seen && !slowest_sign_in_ms.compare_exchange_weak(seen, ms);) {
        }
        ++requests;
        if (cookie.empty()) {
          // One failure for the round, not five: the four requests that follow need the cookie.
          // The client then tries a new sign-in.
          fail("sign-in " + tag);
          continue;
        }
        auto list = client.Get("/0", {{"Cookie", cookie}});
        if (!list || list->status != 200 || list->body.find("grande.bin") == std::string::npos)
          fail("list " + tag);
        auto range =
            client.Get("/0/grande.bin", {{"Cookie", cookie}, {"Range", "bytes=1000-1999"}});
        if (!range || range->status != 206 || range->body != body_of_big.substr(1000, 1000))
          fail("range " + tag);
        auto upload = client.Post(
            "/upload/0/subidas", {{"Cookie", cookie}},
            testing_support::multipart_body({{"file", "f" + tag + ".txt", tag}}, BOUNDARY),
            std::string("multipart/form-data; boundary=") + BOUNDARY);
        if (!upload || upload->status != 200) fail("upload " + tag);
        auto zip = client.Post("/download_batch", {{"Cookie", cookie}}, R"({"paths":["0/lote"]})",
                               "application/json");
        if (!zip || zip->status != 200 || zip->body.rfind("PK", 0) != 0) fail("zip " + tag);
        // The four requests after the sign-in, added whatever their outcome; a round whose sign-in
        // failed has counted 1.
        requests += 4;
      }
    });
  for (auto& t : family) t.join();
  for (auto& t : attackers) t.join();
  const long peak_kib = sampler.finish();
  RecordProperty("seconds", SECONDS);
  RecordProperty("requests", requests.load());
  RecordProperty("failed_requests", failures.count());
  RecordProperty("attack_requests", std::to_string(attack_requests.load()));
  RecordProperty("slowest_family_sign_in_ms", std::to_string(slowest_sign_in_ms.load()));
  RecordProperty("peak_resident_kib", std::to_string(peak_kib));
  EXPECT_EQ(failures.count(), 0) << failures.first();
  // Each of the four family clients got through at least one round of five requests.
  EXPECT_GE(requests.load(), 4 * 5);
  EXPECT_TRUE(server.running());
  if (MEMORY_BOUNDS_HOLD) {
    // Twice the bound of the 64-client test, since stalled uploads and archives are held at the
    // same time as the family's requests.
    EXPECT_LT(peak_kib, 512 * 1024) << "peak resident memory in KiB";
  }
  // A bound of 32 MiB on the log as it stands on disk, with the server still running. It would not
  // hold if the long User-Agents were kept whole: 547 of them at 60 KiB already exceed it.
  EXPECT_LT(server.read_file("security_log.json").size(), 32u << 20);
}
