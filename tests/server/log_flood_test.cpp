// Floods aimed at the security log, against the real server: locked sign-in attempts
// with huge headers, and a signed-in client viewing one file as fast as it can. The
// log and the server's memory stay bounded, and the family signs in quickly all along.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "file_ops_fixture.hpp"
#include "server/core/log_writer.hpp"
#include "server/core/security_log.hpp"
#include "sign_in.hpp"

namespace fs = std::filesystem;
using testing_support::ServerProcess;
using testing_support::write_text;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef CELVARA_SANITIZED
constexpr int FLOOD_SECONDS = 4;
constexpr bool MEMORY_BOUNDS_HOLD = false;  // sanitizers keep freed memory aside
constexpr long LEAST_ATTACK_REQUESTS = 100;
#else
constexpr int FLOOD_SECONDS = 8;
constexpr bool MEMORY_BOUNDS_HOLD = true;
constexpr long LEAST_ATTACK_REQUESTS = 1000;
#endif
// How fast the family signs in during a flood is bench/security_log's figure; here
// only that the flood never starves them, on a machine as loaded as a test run's.
constexpr double SIGN_IN_BOUND_MS = 2000;
constexpr int ATTACK_CONNECTIONS = 8;
constexpr long PEAK_BOUND_KIB = 160 * 1024;

// A keep-alive connection from a chosen loopback address, one request at a time.
class RawConnection {
 public:
  RawConnection(const char* source, int port) : source_(source), port_(port) {}
  ~RawConnection() { close(); }

  // Sends the request and reads one whole answer; its status, or 0 when the
  // connection failed (it is opened again on the next call).
  int exchange(const std::string& request) {
    if (fd_ < 0 && !open()) return 0;
    testing_support::send_all(fd_, request);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!receive(head)) return close();
    }
    const std::size_t end = head.find("\r\n\r\n") + 4;
    std::string lower = head.substr(0, end);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return close();  // not a keep-alive answer we can follow
    const std::size_t length = std::stoul(lower.substr(at + 17));
    std::string body = head.substr(end);
    while (body.size() < length) {
      if (!receive(body)) return close();
    }
    const int status = std::atoi(head.c_str() + 9);
    if (lower.find("\r\nconnection: close") != std::string::npos) close();
    return status;
  }

 private:
  bool open() {
    fd_ = testing_support::connect_loopback_from(source_, port_);
    return fd_ >= 0;
  }
  bool receive(std::string& into) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return 0;
  }

  const char* source_;
  int port_;
  int fd_ = -1;
};

class LogFlood : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    share = server.files() / "share";
    write_text(share / "foto.txt", std::string(512, 'f'));
    server.write_config(
        {{"users",
          {{{"username", "ana"},
            {"password", "clave"},
            {"folders", {{{"path", share.string()}, {"allow_uploads", false}}}}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  // A real sign-in from 127.0.0.1: its time in milliseconds, negative when it failed.
  double timed_sign_in(std::string* cookie = nullptr) {
    auto client = server.client();
    const auto started = Clock::now();
    const testing_support::SignIn result = testing_support::sign_in(client, "ana", "clave");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (result.status != 302) return -1;
    if (cookie != nullptr) *cookie = result.cookie;
    ++family_sign_ins;
    return ms;
  }

  static double percentile(std::vector<double> times, double share) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))];
  }

  long log_bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(server.dir() / "security_log.json", ec);
    return ec ? 0 : static_cast<long>(size);
  }

  // Runs the attack on ATTACK_CONNECTIONS threads for FLOOD_SECONDS while the family
  // signs in every quarter second, then signs in a few times more once it is over.
  // Each attack step returns whether its answer was the expected one.
  template <typename Step>
  void flood(Step step) {
    const auto deadline = Clock::now() + std::chrono::seconds(FLOOD_SECONDS);
    std::atomic<bool> over{false};
    std::vector<std::thread> attackers;
    for (int c = 0; c < ATTACK_CONNECTIONS; ++c) {
      attackers.emplace_back([&] {
        RawConnection connection("127.0.0.2", server.port());
        while (Clock::now() < deadline) (step(connection) ? answered : failed)++;
      });
    }
    std::thread sampler([&] {
      while (!over) {
        peak_kib = std::max(peak_kib, server.peak_resident_kib());
        largest_log = std::max(largest_log, log_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is under way
    while (Clock::now() < deadline) {
      const double ms = timed_sign_in();
      if (ms < 0)
        ++failed_sign_ins;
      else
        during.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (auto& t : attackers) t.join();
    for (int i = 0; i < 10; ++i) {
      const double ms = timed_sign_in();
      if (ms < 0)
        ++failed_sign_ins;
      else
        after.push_back(ms);
    }
    over = true;
    sampler.join();
    peak_kib = std::max(peak_kib, server.peak_resident_kib());
  }

  void expect_bounds() {
    log = nlohmann::json::parse(server.settled_log());
    largest_log = std::max(largest_log, log_bytes());
    RecordProperty("seconds", FLOOD_SECONDS);
    RecordProperty("requests", static_cast<int>(answered.load()));
    RecordProperty("failed_requests", static_cast<int>(failed.load()));
    RecordProperty("peak_resident_kib", static_cast<int>(peak_kib));
    RecordProperty("log_bytes", static_cast<int>(largest_log));
    // The 90th percentile: a sign-in waits for the disk, and on a machine shared with
    // other work one flush in many can stall whatever the log does.
    const double during_ms = percentile(during, 0.9), after_ms = percentile(after, 0.9);
    RecordProperty("sign_in_ms_during", static_cast<int>(during_ms));
    RecordProperty("sign_in_ms_after", static_cast<int>(after_ms));
    RecordProperty("slowest_sign_in_ms",
                   static_cast<int>(std::max(percentile(during, 1), percentile(after, 1))));
    EXPECT_GE(answered.load(), LEAST_ATTACK_REQUESTS) << "the flood did not get going";
    EXPECT_EQ(failed_sign_ins, 0);
    EXPECT_LE(largest_log, static_cast<long>(server::MAX_LOG_BYTES));
    // Enough sign-ins for the percentile to mean something; under the sanitizers the
    // flood is shorter and each sign-in slower.
    EXPECT_GE(during.size(), 5u);
    EXPECT_LE(during_ms, SIGN_IN_BOUND_MS);
    EXPECT_LE(after_ms, SIGN_IN_BOUND_MS);
    if (MEMORY_BOUNDS_HOLD) {
      EXPECT_LE(peak_kib, PEAK_BOUND_KIB);
    }
    // Every sign-in of the family is in the log.
    int logged = 0;
    for (const auto& r : log)
      if (r.value("ip", "") == "127.0.0.1" && r.value("outcome", "") == "Acceso Exitoso") ++logged;
    EXPECT_EQ(logged, family_sign_ins);
  }

  fs::path share;
  std::atomic<long> answered{0}, failed{0};
  long peak_kib = 0, largest_log = 0;
  std::vector<double> during, after;  // sign-in times in milliseconds
  int family_sign_ins = 0, failed_sign_ins = 0;
  nlohmann::json log;
};

}  // namespace

TEST_F(LogFlood, LockedAttemptsWithHugeUserAgentsStayBounded) {
  const std::string agent = "Mozilla/5.0 (X11; Linux) " + std::string(60 * 1024, 'A');
  const std::string wrong = "username=ana&password=mala";
  RawConnection first("127.0.0.2", server.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(first.exchange("POST /login HTTP/1.1\r\nHost: x\r\nUser-Agent: " + agent +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(wrong.size()) + "\r\n\r\n" + wrong),
              200);
  }
  const std::string locked = "GET /login HTTP/1.1\r\nHost: x\r\nUser-Agent: " + agent + "\r\n\r\n";
  flood([&](RawConnection& c) { return c.exchange(locked) == 200; });
  expect_bounds();

  int kept = 0;
  long long repeated = 0;
  for (const auto& r : log) {
    if (r.value("ip", "") != "127.0.0.2") continue;
    EXPECT_LE(r.value("raw_agent", "").size(),
              server::MAX_STORED_HEADER_BYTES + std::string(server::CUT_MARK).size());
    if (r.value("outcome", "") == "Intento BLOQUEADO") {
      ++kept;
      repeated += r.value("repeated", 0LL);
    }
  }
  RecordProperty("repeated_attempts", static_cast<int>(repeated));
  // One lockout window: a bounded number of records, every other attempt counted.
  EXPECT_LE(kept, server::REPEATS_KEPT);
  EXPECT_EQ(kept + repeated, answered.load());
}

TEST_F(LogFlood, ASignedInClientViewingWithoutPauseStaysBounded) {
  std::string cookie;
  ASSERT_GE(timed_sign_in(&cookie), 0);
  const std::string view = "GET /0/foto.txt HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n";
  flood([&](RawConnection& c) { return c.exchange(view) == 200; });
  expect_bounds();

  // The attacker's session: its first and newest views, and a count of the rest.
  const nlohmann::json* record = nullptr;
  for (const auto& r : log) {
    if (r.value("outcome", "") == "Acceso Exitoso" && r["activity"].size() > 0) record = &r;
  }
  ASSERT_NE(record, nullptr);
  const auto entries = static_cast<long long>((*record)["activity"].size());
  const long long omitted = record->value("activity_omitted", 0LL);
  RecordProperty("activity_entries", static_cast<int>(entries));
  RecordProperty("activity_omitted", static_cast<int>(omitted));
  EXPECT_LE(entries, static_cast<long long>(server::MAX_ACTIVITY_ENTRIES));
  EXPECT_EQ(entries + omitted, answered.load());
}
