// Hostile or broken HTTP: each gets an error or a closed connection, never a crash,
// a hang or unbounded memory, and everyone else keeps being served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "file_ops_fixture.hpp"

using testing_support::connect_loopback_from;
using testing_support::raw_exchange;
using testing_support::ServerProcess;

namespace {

// The answer to GET / sent from `source`, as far as it came within half a minute.
std::string get_from(const char* source, int port) {
  const int fd = connect_loopback_from(source, port);
  if (fd < 0) return {};
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30000) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Under a sanitizer the shadow memory and quarantine dwarf what the server itself
// holds, so the resident-memory bounds are checked in the plain build only.
#ifdef CELVARA_SANITIZED
constexpr bool MEMORY_BOUNDS_HOLD = false;
#else
constexpr bool MEMORY_BOUNDS_HOLD = true;
#endif

#ifdef CELVARA_TEST_HOOKS
constexpr bool HOOKS = true;
#else
constexpr bool HOOKS = false;
#endif

// A fresh client held up behind the slow ones would wait for a head time-out (10 s as
// shipped); served at once is well under this, even on a loaded machine.
constexpr double SERVED_WITHIN_SECONDS = 5.0;

// Limits for builds with test hooks, read by the server at start.
void write_connection_limits(const ServerProcess& server, const nlohmann::json& limits) {
  std::ofstream(server.dir() / "test_connections.json") << limits.dump();
}

class HttpRobustness : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    // The head deadline has tests of its own (SlowClients); here connections are held
    // while a sanitized build takes its time over a thousand of them.
    write_connection_limits(server, {{"head_timeout_seconds", 120}});
    server.write_config({{"users", {{{"username", "admin"}, {"password", "clave-admin"}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  void expect_still_serving() {
    ASSERT_TRUE(server.running()) << server.output();
    auto res = server.client().Get("/");
    ASSERT_TRUE(res) << "the server stopped answering";
    EXPECT_EQ(res->status, 302);
  }
};

TEST_F(HttpRobustness, AnswersMalformedRequestsWithAnErrorOrACloseAndGoesOn) {
  const std::string requests[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%00 HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%ff%fe HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("\x00\xff\x01\r\n\r\n", 7),
      "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
      "POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const std::string& request : requests) {
    std::string reply = raw_exchange(server.port(), request, 2000);
    if (!reply.empty()) {
      EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << reply.substr(0, 80);
      EXPECT_NE(reply.substr(9, 1), "2") << "accepted: " << request;
    }
    expect_still_serving();
  }
}

TEST_F(HttpRobustness, RefusesAHugeHeaderWithBoundedMemory) {
  std::string request =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 << 20, 'a') + "\r\n\r\n";
  std::string reply = raw_exchange(server.port(), request, 5000);
  if (!reply.empty()) {
    EXPECT_EQ(reply.find("HTTP/1.1 2"), std::string::npos);
  }
  expect_still_serving();
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(server.peak_resident_kib(), 64 * 1024) << "peak resident memory in KiB";
  }
}

// Idle and half-sent connections from several addresses, one of them past the cap on
// connections per address: that one is refused beyond its cap, and everyone else,
// that address's own earlier connections included, keeps being served.
TEST_F(HttpRobustness, KeepsServingWhileManyConnectionsSitIdleOrHalfSent) {
  constexpr int PER_ADDRESS_CAP = 32;  // the server's option, as it ships
  struct Source {
    std::string address;
    int connections;
  };
  // One address past its cap, many below it, as a busy household would be, and the
  // PC's own 127.0.0.1, which has no cap.
  std::vector<Source> sources = {{"127.0.0.2", PER_ADDRESS_CAP + 40}};
  for (int a = 3; a < 33; ++a)
    sources.push_back({"127.0.0." + std::to_string(a), PER_ADDRESS_CAP - 2});
  sources.push_back({"127.0.0.1", PER_ADDRESS_CAP + 60});
  std::vector<int> idle;
  int refused = 0;
  for (const Source& source : sources) {
    for (int i = 0; i < source.connections; ++i) {
      int fd = connect_loopback_from(source.address.c_str(), server.port());
      ASSERT_GE(fd, 0) << source.address << " connection " << i;
      if (i % 2 == 1) {
        const char partial[] = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        ::send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
      }
      idle.push_back(fd);
    }
  }
  // Past its cap an address's connections are closed (as soon as the server gets to
  // them: a sanitized build takes its time); below it they stay open.
  auto is_closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
  };
  const auto past_cap = [&](std::size_t i) {
    return i >= static_cast<std::size_t>(PER_ADDRESS_CAP) &&
           i < static_cast<std::size_t>(sources[0].connections);
  };
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        refused = 0;
        for (std::size_t i = 0; i < idle.size(); ++i) refused += past_cap(i) && is_closed(idle[i]);
        return refused == 40;
      },
      60));
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (!past_cap(i)) {
      EXPECT_FALSE(is_closed(idle[i])) << "connection " << i;
    }
  }
  // A fresh address, and a fresh connection of an address below its cap, are served.
  for (const char* address : {"127.0.0.40", "127.0.0.3"})
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(get_from(address, server.port()).rfind("HTTP/1.1 302", 0), 0u) << address;
  ASSERT_TRUE(server.running()) << server.output();
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(server.resident_kib(), 160 * 1024)
        << "resident memory in KiB with " << idle.size() - refused << " idle";
  }
  RecordProperty("idle_connections", static_cast<int>(idle.size()) - refused);
  for (int fd : idle) ::close(fd);
}

TEST_F(HttpRobustness, SurvivesBodiesWhereNoneIsTakenAndBodiesCutShort) {
  std::string cookie = server.signed_in_cookie();
  std::string big(10 << 20, 'b');
  std::string unexpected_body = "POST /delete/0/a HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                "\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
                                big;
  std::string reply = raw_exchange(server.port(), unexpected_body, 5000);
  if (!reply.empty()) {
    EXPECT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u);
  }
  expect_still_serving();

  for (const char* path : {"/login", "/rename/0/a", "/download_batch", "/upload/0"}) {
    std::string cut = std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 100000\r\n\r\nusername=a";
    raw_exchange(server.port(), cut, 300);
    expect_still_serving();
  }
}

TEST_F(HttpRobustness, RefusesOversizedFormsWith413) {
  std::string cookie = server.signed_in_cookie();
  std::string body = "new_name=" + std::string(200 * 1024, 'n');
  auto res = server.client().Post("/rename/0/a", {{"Cookie", cookie}}, body,
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  expect_still_serving();
}

// ---------------------------------------------------------------------------------
// Clients that hold connections on purpose: heads sent a byte at a time, from many
// addresses, while the family's devices keep being served.

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Reads one answer (head and Content-Length body) from fd; empty if the server closed first.
std::string read_answer(int fd, int timeout_ms) {
  std::string data;
  char buffer[8192];
  const auto give_up = Steady::now() + std::chrono::milliseconds(timeout_ms);
  while (Steady::now() < give_up) {
    const auto end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t length = 0;
      const auto at = data.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
      if (data.size() >= end + 4 + length) return data;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return {};
}

// Sends `trickle` a byte every `every` until the server closes the connection; the
// seconds from `start` to the close, or -1 when it still stood after `give_up` seconds.
double seconds_until_closed(int fd, const std::string& trickle, std::chrono::milliseconds every,
                            Steady::time_point start, double give_up) {
  std::size_t sent = 0;
  auto next = Steady::now();
  while (seconds_since(start) < give_up) {
    if (Steady::now() >= next && sent < trickle.size()) {
      if (::send(fd, trickle.data() + sent, 1, MSG_NOSIGNAL) != 1) return seconds_since(start);
      ++sent;
      next += every;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buffer[4096];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return seconds_since(start);
    }
  }
  return -1;
}

int server_threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The sign-in page fetched from `source`, and how long it took; 0 when it did not come.
struct Fetch {
  int status = 0;
  double seconds = 0;
};
Fetch sign_in_page_from(const char* source, int port) {
  const auto start = Steady::now();
  const int fd = connect_loopback_from(source, port);
  if (fd < 0) return {};
  testing_support::send_all(fd, "GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = read_answer(fd, 10000);
  ::close(fd);
  Fetch fetch;
  fetch.seconds = seconds_since(start);
  if (answer.rfind("HTTP/1.1 ", 0) == 0) fetch.status = std::stoi(answer.substr(9, 3));
  return fetch;
}

class SlowClients : public testing_support::ServerTest {
 protected:
  void start(const nlohmann::json& limits) {
    share = server.files() / "share";
    std::filesystem::create_directories(share);
    write_connection_limits(server, limits);
    server.write_config({{"users",
                          {{{"username", "admin"},
                            {"password", "clave-admin"},
                            {"folders", {{{"path", share.string()}, {"allow_uploads", true}}}}}}}});
    ASSERT_TRUE(server.start()) << server.output();
  }

  std::filesystem::path share;
};

// As the server ships: three addresses try 768 connections each and trickle header
// lines into the ones they get; a fresh address gets the sign-in page at once, and the
// server's threads and memory stay bounded by what it lets one address hold.
TEST_F(SlowClients, SlowlorisFromThreeAddressesLeavesRoomForAFreshClient) {
  start(nlohmann::json::object());
  constexpr int ATTEMPTS = 768, PER_ADDRESS_CAP = 32;
  const char* attackers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<int> held;
  for (const char* address : attackers) {
    for (int i = 0; i < ATTEMPTS; ++i) {
      const int fd = connect_loopback_from(address, server.port());
      if (fd < 0) continue;
      const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";
      ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
      held.push_back(fd);
    }
  }
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    while (!done) {
      for (int fd : held) ::send(fd, "X-a: b\r\n", 8, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  double slowest = 0;
  for (int round = 0; round < 5; ++round) {
    const Fetch fetch = sign_in_page_from("127.0.0.9", server.port());
    EXPECT_EQ(fetch.status, 200) << "round " << round;
    EXPECT_LT(fetch.seconds, SERVED_WITHIN_SECONDS) << "round " << round;
    slowest = std::max(slowest, fetch.seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  int still_held = 0;
  for (int fd : held) still_held += !closed_by_server(fd);
  const int threads = server_threads(server.pid());
  EXPECT_LE(still_held, 3 * PER_ADDRESS_CAP);
  // A thread per connection it holds, and a handful of its own.
  EXPECT_LE(threads, 3 * PER_ADDRESS_CAP + 32);
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LT(server.peak_resident_kib(), 64 * 1024);
  }
  done = true;
  trickler.join();
  for (int fd : held) ::close(fd);
  ASSERT_TRUE(server.running()) << server.output();
  RecordProperty("connection_attempts", 3 * ATTEMPTS);
  RecordProperty("connections_held", still_held);
  RecordProperty("server_threads", threads);
  RecordProperty("slowest_sign_in_page_ms", static_cast<int>(slowest * 1000));
  RecordProperty("peak_resident_kib", static_cast<int>(server.peak_resident_kib()));
}

// A head or a sign-in form body must be in within the deadline from the connection's
// start, or from the end of the previous answer; a byte a second does not restart it.
// Bodies of signed-in uploads are not held to it.
TEST_F(SlowClients, HeadDeadlineIsNotRestartedByTrickledBytes) {
  if (!HOOKS) GTEST_SKIP() << "the deadline is shortened through a test hook";
  constexpr double DEADLINE = 2;
  start({{"head_timeout_seconds", static_cast<int>(DEADLINE)}});
  const std::string cookie = server.signed_in_cookie();
  const std::string boundary = "----celvara-slow-8Hq1";
  const std::string payload(4000, 'p');
  const std::string upload_body =
      testing_support::multipart_body({{"file", std::string("lenta.bin"), payload}}, boundary);

  struct Case {
    const char* name;
    std::string opening;  // sent at once
    std::string trickle;  // then a byte per interval
    int every_ms;
    bool closes;  // the server ends it near the deadline
  };
  const std::vector<Case> cases = {
      {"a head a byte a second", "GET /login HTTP/1.1\r\nHost: x\r\n",
       "X-Lento: aaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1000, true},
      {"a header a byte every half second", "GET / HTTP/1.1\r\nX-Lento: ", std::string(200, 'h'),
       500, true},
      {"a sign-in form body a byte a second",
       "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 60\r\n\r\n",
       std::string(60, 'u'), 1000, true},
      {"a signed-in upload slower than the deadline",
       "POST /upload/0 HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(upload_body.size()) + "\r\n\r\n" +
           upload_body.substr(0, upload_body.size() - 40),
       upload_body.substr(upload_body.size() - 40), 100, false},
  };
  std::vector<double> closed_at(cases.size(), -1);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runs.emplace_back([&, i] {
      const Case& c = cases[i];
      const auto start_time = Steady::now();
      const int fd = testing_support::connect_loopback(server.port());
      if (fd < 0) return;
      testing_support::send_all(fd, c.opening);
      closed_at[i] = seconds_until_closed(fd, c.trickle, std::chrono::milliseconds(c.every_ms),
                                          start_time, DEADLINE + 6);
      ::close(fd);
    });
  }
  // Kept alive: the next head is due from the end of the answer, not from the start.
  double answered_at = 0, idle_closed_at = -1;
  runs.emplace_back([&] {
    const auto start_time = Steady::now();
    const int fd = testing_support::connect_loopback(server.port());
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    testing_support::send_all(fd, "GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    if (read_answer(fd, 5000).rfind("HTTP/1.1 200", 0) != 0) {
      ::close(fd);
      return;
    }
    answered_at = seconds_since(start_time);
    idle_closed_at = seconds_until_closed(fd, "", std::chrono::milliseconds(1000), start_time,
                                          answered_at + DEADLINE + 4);
    ::close(fd);
  });
  for (auto& run : runs) run.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].closes) {
      EXPECT_GE(closed_at[i], DEADLINE - 0.2) << cases[i].name;
      EXPECT_LE(closed_at[i], DEADLINE + 1.5) << cases[i].name << " (-1: never closed)";
    } else {
      // The upload's whole body arrived over four seconds and got its answer; the
      // connection then waits for a next head, due two seconds after that answer.
      EXPECT_GT(closed_at[i], 4.0) << cases[i].name;
    }
  }
  EXPECT_EQ(testing_support::read_text(share / "lenta.bin"), payload);
  EXPECT_GT(answered_at, 1.0);
  EXPECT_GE(idle_closed_at, answered_at + DEADLINE - 0.2);
  EXPECT_LE(idle_closed_at, answered_at + DEADLINE + 1.5) << "-1: never closed";
  RecordProperty("head_deadline_s", static_cast<int>(DEADLINE));
  RecordProperty("trickled_head_closed_after_ms", static_cast<int>(closed_at[0] * 1000));
  ASSERT_TRUE(server.running()) << server.output();
}

// A table filled with half-sent heads from many addresses: the heads that waited
// longest go, the downloads under way carry on to their last byte, and a fresh client
// is served.
TEST_F(SlowClients, FullTableShedsHalfSentHeadsBeforeDownloads) {
  if (!HOOKS) GTEST_SKIP() << "the table is made small through a test hook";
  constexpr int LIMIT = 64, DOWNLOADS = 8, HEADS = 80;
  start({{"connection_limit", LIMIT}, {"head_timeout_seconds", 60}});
  std::string big(24 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 253);
  testing_support::write_text(share / "grande.bin", big);
  const std::string cookie = server.signed_in_cookie();

  // Each download reads its first bytes and then stops reading: the server is mid-answer.
  std::vector<int> downloads;
  std::vector<std::string> received(DOWNLOADS);
  for (int d = 0; d < DOWNLOADS; ++d) {
    const int fd = connect_loopback_from("127.0.0.2", server.port());
    ASSERT_GE(fd, 0);
    testing_support::send_all(fd, "GET /0/grande.bin HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                      "\r\nConnection: close\r\n\r\n");
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    received[d].append(buffer, static_cast<std::size_t>(n));
    downloads.push_back(fd);
  }
  // The server keeps all but a sixteenth of the table; above that, one head goes for
  // each new connection. A shed head is closed by its own thread a moment later and
  // holds its slot until then, so each arrival waits for the shedding it caused:
  // otherwise a burst outruns the closing and finds the table full.
  constexpr int KEPT = LIMIT - LIMIT / 16;
  const auto heads_closed = [](const std::vector<int>& fds) {
    int closed = 0;
    for (int fd : fds) closed += closed_by_server(fd);
    return closed;
  };
  std::vector<int> heads;
  for (int h = 0; h < HEADS; ++h) {
    const std::string address = "127.0.0." + std::to_string(10 + h % 4);
    const int fd = connect_loopback_from(address.c_str(), server.port());
    ASSERT_GE(fd, 0);
    const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    heads.push_back(fd);
    const int due = std::max(0, DOWNLOADS + h + 1 - KEPT);
    ASSERT_TRUE(testing_support::eventually([&] { return heads_closed(heads) >= due; }, 10))
        << "head " << h << ": " << heads_closed(heads) << " closed, " << due << " due";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // an order of arrival
  }
  const int shed = heads_closed(heads);
  EXPECT_EQ(shed, DOWNLOADS + HEADS - KEPT);
  for (int round = 0; round < 3; ++round) {
    const Fetch fetch = sign_in_page_from("127.0.0.50", server.port());
    EXPECT_EQ(fetch.status, 200) << "round " << round;
    EXPECT_LT(fetch.seconds, SERVED_WITHIN_SECONDS) << "round " << round;
  }
  // The heads that waited longest went, in order of arrival (each fresh client's
  // connection may have taken one more); every newer one still stands.
  int first_standing = 0;
  while (first_standing < HEADS && closed_by_server(heads[first_standing])) ++first_standing;
  EXPECT_GE(first_standing, shed);
  EXPECT_LE(first_standing, shed + 3);
  for (int h = first_standing; h < HEADS; ++h) EXPECT_FALSE(closed_by_server(heads[h])) << h;
  for (int d = 0; d < DOWNLOADS; ++d) EXPECT_FALSE(closed_by_server(downloads[d])) << d;

  // Every download then runs to its last byte, each byte right.
  for (int d = 0; d < DOWNLOADS; ++d) {
    std::string& got = received[d];
    std::size_t body = std::string::npos, checked = 0;
    bool right = true;
    char buffer[1 << 16];
    pollfd p{downloads[d], POLLIN, 0};
    for (;;) {
      if (body == std::string::npos && (body = got.find("\r\n\r\n")) != std::string::npos) {
        got.erase(0, body + 4);
        body = 0;
      }
      if (body != std::string::npos) {  // compare as it comes, keep nothing
        right = right && checked + got.size() <= big.size() &&
                big.compare(checked, got.size(), got) == 0;
        checked += got.size();
        got.clear();
      }
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::recv(downloads[d], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(checked, big.size()) << "download " << d;
    EXPECT_TRUE(right) << "download " << d;
    ::close(downloads[d]);
  }
  for (int fd : heads) ::close(fd);
  ASSERT_TRUE(server.running()) << server.output();
  RecordProperty("half_sent_heads", HEADS);
  RecordProperty("heads_shed", shed);
  RecordProperty("downloads_completed", DOWNLOADS);
}

}  // namespace
