// Start-up, the session-signing key, and the request gate of the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server/core/crypto.hpp"
#include "server/core/server_clock.hpp"
#include "server/core/session.hpp"
#include "server_test.hpp"
#include "settings/config_codec.hpp"

using testing_support::ServerProcess;

namespace {

// The config is an object whose "users" key holds an array with one object, so tests reach the
// account as config["users"][0]. No port is set here; tests that care about it add their own.
nlohmann::ordered_json one_user_config() {
  return {{"users",
           {{{"username", "ana"}, {"password", "clave"}, {"folders", nlohmann::json::array()}}}}};
}

// Whole seconds since the Unix epoch, the unit the cookies' _expires field is written in.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(ServerStart, MakesA24ByteKeyWhenThereIsNone) {
  ServerProcess server;
  server.write_config(one_user_config());
  ASSERT_TRUE(server.start()) << server.output();
  EXPECT_EQ(server.read_file("secret.key").size(), 24u);
}

// The 32-byte key is kept although a generated one has 24 bytes, so length alone is no reason to
// replace a key. An empty file counts as having no key.
TEST(ServerStart, KeepsAnExistingKeyAndReplacesAnEmptyOne) {
  struct Case {
    std::string stored;
    bool kept;
  };
  for (const Case& c : {Case{std::string(32, 'k'), true}, Case{"", false}}) {
    ServerProcess server;
    server.write_config(one_user_config());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the server starts.
    std::ofstream(server.dir() / "secret.key", std::ios::binary) << c.stored;
    ASSERT_TRUE(server.start()) << server.output();
    std::string key = server.read_file("secret.key");
    if (c.kept) {
      EXPECT_EQ(key, c.stored);
    } else {
      EXPECT_EQ(key.size(), 24u);
    }
  }
}

// The port goes into the config as a JSON string instead of a number, and a page is then fetched
// to show that the server answers.
TEST(ServerStart, TakesAPortStoredAsDigits) {
  ServerProcess server;
  auto config = one_user_config();
  config["port"] = std::to_string(server.port());
  server.write_config(config);
  ASSERT_TRUE(server.start()) << server.output();
  auto res = server.client().Get("/login");
  ASSERT_TRUE(res);
}

// One value of each wrong kind: a string without digits, a fraction and a boolean. A plain
// nlohmann conversion to int would turn 3.5 into 3 and true into 1, so the type has to be checked
// before the value is used.
TEST(ServerStart, ExitsWithAReasonWhenThePortIsNoWholeNumber) {
  for (nlohmann::ordered_json port :
       {nlohmann::ordered_json("abc"), nlohmann::ordered_json(3.5), nlohmann::ordered_json(true)}) {
    ServerProcess server;
    auto config = one_user_config();
    config["port"] = port;
    server.write_config(config);
    int status = server.run_to_exit();
    EXPECT_NE(status, 0) << port;
    EXPECT_NE(server.output().find("puerto"), std::string::npos) << server.output();
  }
}

// The first server stays alive until the end of the test, which keeps its port bound while the
// second one tries to take it.
TEST(ServerStart, ExitsNonZeroWhenThePortIsTaken) {
  ServerProcess first;
  first.write_config(one_user_config());
  ASSERT_TRUE(first.start());
  ServerProcess second;
  auto config = one_user_config();
  config["port"] = first.port();
  second.write_config(config);
  EXPECT_NE(second.run_to_exit(), 0);
  EXPECT_NE(second.output().find("Error iniciando servidor:"), std::string::npos);
}

// Starts a server with one account for each test. A failed ASSERT in SetUp makes gtest skip the
// test body, so no test runs against a server that did not start.
class Gate : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    server.write_config(one_user_config());
    ASSERT_TRUE(server.start()) << server.output();
  }
};

// The gate answers before routing does: an unknown path gives 302 and not 404, and DELETE /0 gives
// 302 and not 405. PUT /login and POST /manifest.json show that an open path is open only for
// certain methods.
TEST_F(Gate, SendsEveryRequestWithoutASessionToSignIn) {
  struct Case {
    std::string method, path;
  };
  const Case cases[] = {
      {"GET", "/"},
      {"GET", "/0/Fotos"},
      {"GET", "/nada/que/ver"},
      {"GET", "/logout"},
      {"POST", "/upload/0"},
      {"POST", "/upload/"},
      {"POST", "/delete/0/a"},
      {"POST", "/download_batch"},
      {"POST", "/"},
      {"DELETE", "/0"},
      {"PUT", "/login"},
      {"POST", "/manifest.json"},
  };
  auto client = server.client();
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    if (c.method != "GET") req.body = "x=1";
    auto res = client.send(req);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, 302) << c.method << " " << c.path;
    EXPECT_EQ(res->get_header_value("Location"), "/login") << c.method << " " << c.path;
  }
}

// Only the redirect to sign-in is ruled out. The status itself is left open, so this test does not
// depend on what each endpoint answers.
TEST_F(Gate, LeavesTheOpenEndpointsOpen) {
  auto client = server.client();
  for (const char* path : {"/login", "/manifest.json", "/sw.js", "/cloud.ico", "/favicon.ico",
                           "/apple-touch-icon.png"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_NE(res->status, 302) << path;
  }
}

// With a session the gate lets these requests through and the refusal comes from the method. PUT
// /login, for one, gives 302 without a cookie and 405 with it.
TEST_F(Gate, RefusesMethodsNoRouteTakesWith405WhenSignedIn) {
  auto client = server.client();
  httplib::Headers cookie = {{"Cookie", server.signed_in_cookie("ana")}};
  for (auto [method, path] : {std::pair{"POST", "/"}, std::pair{"DELETE", "/0/a"},
                              std::pair{"PUT", "/login"}, std::pair{"POST", "/logout"}}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = cookie;
    auto res = client.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405) << method << " " << path;
  }
  // The same cookie still opens the root, so the refused POST /logout did not end the session.
  auto res = client.Get("/", cookie);
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 302);
}

TEST_F(Gate, RefusesForgedExpiredAndForeignCookies) {
  std::string good = server.signed_in_cookie("ana");
  // A cookie reads name=payload.mac. Splitting it at the first '=' and the first '.' gives the
  // parts that the cases below recombine.
  std::string value = good.substr(good.find('=') + 1);
  std::string payload = value.substr(0, value.find('.'));
  std::string mac = value.substr(value.find('.') + 1);
  // A readable payload that expires in the year 2286, joined below to the MAC of a different
  // payload. Its age gives no ground for refusal, but its signature does not fit.
  auto forged_payload = crypto::base64url_encode(
      R"({"logged_in":true,"username":"ana","session_id":"x","_expires":9999999999})");
  // This one and no_expiry are signed with the server's own key, so a valid signature is not
  // enough: the expiry must be there and must lie ahead.
  nlohmann::json expired = {
      {"logged_in", true}, {"username", "ana"}, {"_expires", now_seconds() - 1}};
  nlohmann::json no_expiry = {{"logged_in", true}, {"username", "ana"}};
  ::server::SessionCodec other_key(std::string(24, 'z'));
  // In order: a foreign payload, a MAC one character short, no separator, an empty MAC, another
  // key, an expiry one second past, no expiry, and a long value without a separator.
  const std::string cookies[] = {
      "celvara_session=" + forged_payload + "." + mac,
      "celvara_session=" + payload + "." + mac.substr(1),
      "celvara_session=" + payload,
      "celvara_session=" + payload + ".",
      "celvara_session=" + other_key.encode(::server::Session(nlohmann::json(
                               {{"logged_in", true}, {"_expires", now_seconds() + 1000}}))),
      server.signed_cookie(expired),
      server.signed_cookie(no_expiry),
      "celvara_session=" + std::string(20000, 'A'),
  };
  auto client = server.client();
  for (const std::string& cookie : cookies) {
    auto res = client.Get("/", {{"Cookie", cookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302) << cookie.substr(0, 120);
  }
  // The untouched cookie is tried last, to show that the refusals above come from the changes and
  // not from a server that refuses everyone.
  auto res = client.Get("/", {{"Cookie", good}});
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 302);
}

// The new process finds the same secret.key on disk, so a signature made before the stop still
// verifies.
TEST_F(Gate, ASessionOutlivesARestart) {
  std::string cookie = server.signed_in_cookie("ana");
  server.stop();
  ASSERT_TRUE(server.start()) << server.output();
  auto res = server.client().Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 302);
}

// The key is removed between stop and start, so the new process has to make another one, and
// signatures made with the old key no longer fit.
TEST_F(Gate, ANewKeySignsEveryoneOut) {
  std::string cookie = server.signed_in_cookie("ana");
  server.stop();
  std::filesystem::remove(server.dir() / "secret.key");
  ASSERT_TRUE(server.start()) << server.output();
  auto res = server.client().Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
}

// The three answers arise in different places: the gate's redirect, the refusal of a method for a
// signed-in visitor, and an open endpoint.
TEST_F(Gate, PutsTheSecurityHeadersOnEveryAnswer) {
  auto client = server.client();
  httplib::Headers cookie = {{"Cookie", server.signed_in_cookie("ana")}};
  auto redirect = client.Get("/");
  auto not_allowed = client.Delete("/x", cookie);
  auto open = client.Get("/sw.js");
  for (const auto& res : {redirect.value(), not_allowed.value(), open.value()}) {
    EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff") << res.status;
    EXPECT_EQ(res.get_header_value("X-Frame-Options"), "DENY") << res.status;
    EXPECT_FALSE(res.get_header_value("Referrer-Policy").empty()) << res.status;
  }
}

// Another origin's page — another site, or another port of this PC, which cookies
// treat as the same site — must not act with the visitor's session.
TEST_F(Gate, RefusesPostsThatPagesOfAnotherOriginSend) {
  const std::string own = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string origin;  // empty: no Origin header
    bool accepted;
  };
  // Scheme case does not matter, but host and port must match in full. The next port up is
  // foreign, an origin without a port means port 80, and own + ".elsewhere.test" would pass a mere
  // prefix comparison. Browsers send "null" for opaque origins, such as sandboxed frames.
  const Case cases[] = {
      {"", true},
      {"http://" + own, true},
      {"HTTP://" + own, true},
      {"https://" + own, true},  // behind a proxy that ends TLS
      {"http://127.0.0.1:" + std::to_string(server.port() + 1), false},
      {"http://127.0.0.1", false},
      {"http://elsewhere.test", false},
      {"http://" + own + ".elsewhere.test", false},
      {"null", false},
  };
  auto client = server.client();
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    auto res = client.Post("/login", headers, "username=ana&password=clave",
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.origin;
    // The password is right, so an accepted post signs in with a 302 and a cookie. A refused one
    // must not set a cookie either.
    EXPECT_EQ(res->status, c.accepted ? 302 : 403) << c.origin;
    EXPECT_EQ(res->has_header("Set-Cookie"), c.accepted) << c.origin;
  }
  // An origin names its scheme's default port by leaving it out; a Host may spell it.
  struct Raw {
    const char* host;
    const char* origin;
    bool accepted;
  };
  const Raw raw_cases[] = {
      {"myhost:80", "http://myhost", true},       {"myhost", "http://myhost:80", true},
      {"MyHost:80", "http://myhost:80", true},    {"myhost:443", "https://myhost", true},
      {"myhost:8080", "http://myhost", false},    {"myhost:80", "https://myhost", false},
      {"myhost:80", "http://myhost:8080", false}, {"myhost", "http://otrohost", false},
  };
  for (const Raw& c : raw_cases) {
    // The password is wrong on purpose: a post that passes the origin check gets the 200 of a
    // failed sign-in, one that does not gets 403.
    const std::string body = "username=ana&password=mala";
    // Written by hand over a raw connection, so that Host can name a machine other than the one
    // connected to.
    const std::string reply = testing_support::raw_exchange(
        server.port(), std::string("POST /login HTTP/1.1\r\nHost: ") + c.host +
                           "\r\nOrigin: " + c.origin +
                           "\r\nConnection: close\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.rfind(c.accepted ? "HTTP/1.1 200" : "HTTP/1.1 403", 0), 0u)
        << c.host << " " << c.origin << ": " << reply.substr(0, 60);
  }
  // Reading is not changing: a foreign page may still link here.
  auto res = client.Get("/login", {{"Origin", "http://elsewhere.test"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// config.json is read again only when the file changed; a change counts at the very
// next request all the same, however it was written: in place or replaced by a
// rename, with the same size and its modification time put back as it was.
TEST_F(Gate, ASettingsChangeCountsAtTheNextRequestHoweverTheFileIsWritten) {
  namespace fs = std::filesystem;
  const fs::path file = server.dir() / "config.json";
  struct Case {
    const char* name;
    const char* password;  // as long as the one before, so the file keeps its size
    bool replace;
  };
  // The passwords "clave", "otra1" and "otra2" follow one another and have five characters each.
  // The second round starts from the password the first one left.
  for (const Case& c :
       {Case{"rewritten in place", "otra1", false}, Case{"replaced by a rename", "otra2", true}}) {
    const std::string before = server.signed_in_cookie("ana");
    // Long enough unchanged for the server to keep what it reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // Asked twice, so that the second request can be answered from settings the server already
    // holds.
    for (int i = 0; i < 2; ++i) {
      auto res = server.client().Get("/", {{"Cookie", before}});
      ASSERT_TRUE(res) << c.name;
      EXPECT_EQ(res->status, 200) << c.name;
    }
    auto config = one_user_config();
    config["users"][0]["password"] = c.password;
    config["port"] = server.port();
    const std::string content = settings::encrypt_data(config);
    ASSERT_EQ(content.size(), fs::file_size(file)) << c.name;
    // Taken before anything is written, since either way of writing would otherwise lose the old
    // time.
    const auto stamp = fs::last_write_time(file);
    if (c.replace) {
      // The new file lies in the same directory, so the rename stays within one file system. It
      // gets the old time before it takes the name, so config.json never shows a newer one.
      const fs::path next = server.dir() / "config.json.next";
      std::ofstream(next, std::ios::binary) << content;
      fs::last_write_time(next, stamp);
      fs::rename(next, file);
    } else {
      {
        // Opening with in and out does not truncate, so the same file is overwritten byte for
        // byte. The inner block closes the stream first; a flush after last_write_time would move
        // the time again.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out << content;
      }
      fs::last_write_time(file, stamp);
    }
    auto res = server.client().Get("/", {{"Cookie", before}});
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 302) << c.name << ": the old password still held";
    // A cookie made under the new password works, so the new settings were really read and the
    // server is not just refusing everyone.
    res = server.client().Get("/", {{"Cookie", server.signed_in_cookie("ana")}});
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
  }
}

// A cookie the server has checked once is not checked in full again, but it still
// ends at its expiry, and a changed password still ends it.
TEST_F(Gate, ACheckedCookieStillEndsAtItsExpiryAndWithItsPassword) {
#ifndef CELVARA_TEST_HOOKS
  GTEST_SKIP() << "the server's clock is moved through a test hook";
#else
  const std::int64_t t0 = now_seconds();
  std::ofstream(server.dir() / server::TEST_CLOCK_FILE) << t0;
  ::server::SessionCodec codec(server.read_file("secret.key"));
  // Expires 100 seconds after t0 on the server's clock. The account tag is computed from the name
  // and the password, which ties the cookie to "clave".
  const std::string cookie =
      server.signed_cookie({{"logged_in", true},
                            {"username", "ana"},
                            {"session_id", "00000000-0000-4000-8000-000000000001"},
                            {"_expires", t0 + 100},
                            {::server::ACCOUNT_KEY, codec.account_tag("ana", "clave")}});
  auto client = server.client();
  for (int i = 0; i < 3; ++i) {
    auto res = client.Get("/", {{"Cookie", cookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "request " << i;
  }
  // The clock stands exactly at _expires, which already counts as expired: the cookie holds for t0
  // + 99 but not for t0 + 100.
  std::ofstream(server.dir() / server::TEST_CLOCK_FILE) << t0 + 100;
  auto res = client.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302) << "an expired cookie still held";

  // With the clock back at t0 + 50 the cookie holds again, so the refusal after the password
  // change cannot be put down to expiry.
  std::ofstream(server.dir() / server::TEST_CLOCK_FILE) << t0 + 50;
  res = client.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto config = one_user_config();
  config["users"][0]["password"] = "nueva";
  server.write_config(config);
  res = client.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302) << "the old password's cookie still held";
#endif
}
