// Sign-in, sign-out and the lockout, through the real server: messages, log records,
// the session cookie, bad input and many sign-ins at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "server/core/crypto.hpp"
#include "server/core/security_log.hpp"
#include "server/core/server_clock.hpp"
#include "server_process.hpp"

using nlohmann::json;
using testing_support::ServerProcess;

namespace {

// The answers one address gets for its first, second and third failure, in that order. They are
// compared whole with the text of a list item, so accents and the final full stop count.
const std::string WRONG_2 = "Credenciales incorrectas. Intentos restantes: 2";
const std::string WRONG_1 = "Credenciales incorrectas. Intentos restantes: 1";
const std::string LIMIT = "Límite de intentos superado por seguridad. Bloqueado temporalmente.";

// The noun stays plural for one minute too: lockout(1) expects "1 minutos."
std::string lockout(int minutes) {
  return "Bloqueo de seguridad activo. Vuelve a intentarlo en " + std::to_string(minutes) +
         " minutos.";
}

// "ana" and "Ana" differ only in case, so a lookup that ignored case would mix up their passwords.
// "vacio" stores an empty password and "sinclave" none at all; neither may ever sign in, not even
// with an empty field.
nlohmann::ordered_json users_config() {
  return {{"users",
           {{{"username", "ana"}, {"password", "clave"}, {"folders", json::array()}},
            {{"username", "Ana"}, {"password", "otra"}, {"folders", json::array()}},
            {{"username", "vacio"}, {"password", ""}, {"folders", json::array()}},
            {{"username", "sinclave"}, {"folders", json::array()}}}}};
}

// Starts a server on the given settings; with test hooks its clock stands at `clock`.
struct SignInServer {
  ServerProcess server;
  // Writes the settings but does not start the server: a test calls start() itself, after it has
  // set the clock or put a log file in place.
  explicit SignInServer(const nlohmann::ordered_json& config = users_config()) {
    server.write_config(config);
  }
  // The temporary stream closes at the end of the statement, so the new time is on disk before the
  // next request goes out. std::to_string keeps six decimals, enough for the half second in T0 +
  // 299.5.
  void set_clock(double seconds) {
    std::ofstream(server.dir() / server::TEST_CLOCK_FILE) << std::to_string(seconds);
  }
  // Each call uses a new client and sends no cookie unless the caller passes one in the headers.
  // The failures still add up between calls, because the server counts them by address.
  httplib::Result post(const std::string& username, const std::string& password,
                       const httplib::Headers& headers = {}) {
    httplib::Params form{{"username", username}, {"password", password}};
    return server.client().Post("/login", headers, form);
  }
  // The file as it stands, newest record first, so log()[0] is the latest attempt. It throws when
  // the file is not valid JSON. Counts of repeated attempts may still be on their way; outcomes()
  // reads the settled log for that reason.
  json log() const { return json::parse(server.read_file("security_log.json")); }
  // Every attempt in the log, oldest first: a record stands for itself and for the
  // attempts counted in its "repeated" (written shortly after their answers).
  std::vector<std::string> outcomes() const {
    // A record with "repeated": 4 becomes five equal entries, and one without the field becomes
    // one. The file runs from newest to oldest, so the list is turned round on return.
    std::vector<std::string> list;
    for (const auto& record : json::parse(server.settled_log()))
      list.insert(list.end(), 1 + record.value("repeated", 0), record["outcome"]);
    return {list.rbegin(), list.rend()};
  }
};

// The texts of the page's one-shot messages, in order.
std::vector<std::string> messages(const std::string& page) {
  std::vector<std::string> found;
  // Takes the text up to the next "<". It searches anywhere in its input, so a raw reply with its
  // status line and headers still in front works as well as a page body.
  static const std::regex ITEM(R"(<li class="error">([^<]*)</li>)");
  for (std::sregex_iterator it(page.begin(), page.end(), ITEM), end; it != end; ++it)
    found.push_back((*it)[1]);
  return found;
}

// Keeps "name=value" and drops the attributes from the first ";" on, which is the form a Cookie
// header needs. Without a Set-Cookie header the result is empty.
std::string session_cookie(const httplib::Result& res) {
  std::string set_cookie = res->get_header_value("Set-Cookie");
  return set_cookie.substr(0, set_cookie.find(';'));
}

// The JSON payload of a celvara_session cookie ("name=payload.mac").
json cookie_payload(const std::string& cookie) {
  // Skips the name up to the first "=", then decodes what stands before the ".". The part after
  // the dot is not checked here: this only reads what the server issued. Text that does not decode
  // gives a null JSON value.
  std::string value = cookie.substr(cookie.find('=') + 1);
  auto text = crypto::base64url_decode(value.substr(0, value.find('.')));
  return text ? json::parse(*text) : json();
}

// One request on a socket whose source address is `source` (any of 127.0.0.0/8).
std::string exchange_from(const char* source, int port, const std::string& bytes) {
  // When the connection fails the reply stays empty, so the caller's check of the status line
  // fails and reports it.
  const int fd = testing_support::connect_loopback_from(source, port);
  std::string reply;
  if (fd >= 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // Reads until the server closes the connection or stays silent for five seconds. Requests
    // should therefore carry "Connection: close"; on a connection kept open, each call would sit
    // out the whole wait.
    while (::poll(&p, 1, 5000) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  return reply;
}

// The body must already be form-encoded, since nothing is escaped here. That lets a case send
// bytes a client library would encode differently, such as a bare %E1.
std::string form_post(const std::string& body) {
  return "POST /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

#ifdef CELVARA_TEST_HOOKS
constexpr bool HOOKS = true;
#else
constexpr bool HOOKS = false;
#endif

// A fixed starting time in seconds; the tests only rely on offsets from it.
constexpr double T0 = 1750000000;

}  // namespace

TEST(SignInPage, IsTheFormWithTheLocalFontAndNoMessages) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  auto res = s.server.client().Get("/login");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string& page = res->body;
  for (const char* part :
       {"<html lang=\"es\">", "<title>Celvara - Acceso Seguro</title>",
        "<link rel=\"stylesheet\" href=\"/static/fonts/inter.css\">",
        "<meta name=\"theme-color\" content=\"#6366f1\">",
        "<form method=\"POST\" action=\"/login\">", "<label for=\"username\">Usuario</label>",
        "name=\"username\"", "autocomplete=\"username\"",
        "<label for=\"password\">Contraseña</label>", "type=\"password\"",
        "autocomplete=\"current-password\"", "Entrar a la Celvara",
        "Inicia sesión para acceder a tus archivos", "class=\"login-container\""})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // The closing quote and bracket make this match the element itself, not a style rule that
  // mentions the same class.
  EXPECT_EQ(page.find("flash-messages\">"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // Double braces in the answer would be a template placeholder that was never filled in.
  EXPECT_EQ(page.find("{{"), std::string::npos);
  // Looking at the form is not an attempt, so it must not even create the log.
  EXPECT_FALSE(std::filesystem::exists(s.server.dir() / "security_log.json"));
}

// Walks one address through two full locks by moving the clock by hand. Each step builds on the
// failures left by the one before, so the order of the requests matters.
TEST(SignInLockout, CountsLocksAndCountsDownByTheMinute) {
  if (!HOOKS) GTEST_SKIP() << "needs a build with -DCELVARA_TEST_HOOKS=ON";
  SignInServer s;
  s.set_clock(T0);
  ASSERT_TRUE(s.server.start()) << s.server.output();

  // Failures under different names from one address add up.
  struct Try {
    std::string username, password, message;
  };
  // The second try gives ana's password under the name "Ana", a different user, so it fails like
  // the others. Three names with one failure each reach the limit together.
  for (const Try& t :
       {Try{"ana", "mala", WRONG_2}, Try{"Ana", "clave", WRONG_1}, Try{"nadie", "x", LIMIT}}) {
    auto res = s.post(t.username, t.password);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(messages(res->body), std::vector<std::string>{t.message});
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }

  // Locked: even the right password is refused, and the lock is not extended.
  struct Wait {
    double seconds_after;
    int minutes;
  };
  // The minutes shown are the whole minutes left plus one. At 60 s there are 240 s left, 4 + 1 =
  // 5; at 61 s there are 239 s left, 3 + 1 = 4; at 299.5 s half a second is left, 0 + 1 = 1. The
  // pairs on either side of each minute pin that rounding down.
  for (const Wait& w :
       {Wait{10, 5}, Wait{60, 5}, Wait{61, 4}, Wait{120, 4}, Wait{121, 3}, Wait{180, 3},
        Wait{181, 2}, Wait{230, 2}, Wait{240, 2}, Wait{241, 1}, Wait{270, 1}, Wait{299.5, 1}}) {
    s.set_clock(T0 + w.seconds_after);
    auto res = s.post("ana", "clave");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(messages(res->body), std::vector<std::string>{lockout(w.minutes)})
        << w.seconds_after << " s after the third failure";
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
  // Without a session "/" goes to the sign-in page, which refuses as well.
  auto root = s.server.client().Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 302);
  auto page = s.server.client().Get("/login");
  // The clock still stands at T0 + 299.5. This visit to the page is logged as a blocked attempt
  // too, which the expected list at the end has to include.
  EXPECT_EQ(messages(page->body), std::vector<std::string>{lockout(1)});

  // Once it has run out, one more failure locks again at once...
  s.set_clock(T0 + 300);
  // The lock lasts 300 seconds and is already over at exactly 300. This visit leaves no record,
  // unlike the one during the lock.
  EXPECT_TRUE(messages(s.server.client().Get("/login")->body).empty());
  // The three earlier failures outlive the lock, so this one goes straight to the limit and not
  // back to two attempts left.
  EXPECT_EQ(messages(s.post("ana", "mala")->body), std::vector<std::string>{LIMIT});
  // The second lock runs from T0 + 300 to T0 + 600, so one second is left here.
  s.set_clock(T0 + 599);
  EXPECT_EQ(messages(s.post("ana", "clave")->body), std::vector<std::string>{lockout(1)});
  // ...while the right password after the lock signs in and clears ana's own two
  // failures; those under the other names stay, so the next failure locks again.
  s.set_clock(T0 + 600);
  // By now ana has two failures, at T0 and T0 + 300, while "Ana" and "nadie" have one each.
  // Clearing ana's leaves two, and the next failure is the third.
  auto in = s.post("ana", "clave");
  EXPECT_EQ(in->status, 302);
  EXPECT_EQ(in->get_header_value("Location"), "/");
  EXPECT_EQ(messages(s.post("ana", "mala")->body), std::vector<std::string>{LIMIT});

  // Twenty attempts, oldest first: three failures, thirteen blocked in the first lock, then the
  // new lock, the blocked post at T0 + 599, the success and the last lock.
  std::vector<std::string> expected = {"Credenciales Incorrectas", "Credenciales Incorrectas",
                                       "Cuenta BLOQUEADA (Múltiples fallos)"};
  expected.insert(expected.end(), 13, "Intento BLOQUEADO");  // 12 posts and the GET
  expected.insert(expected.end(), {"Cuenta BLOQUEADA (Múltiples fallos)", "Intento BLOQUEADO",
                                   "Acceso Exitoso", "Cuenta BLOQUEADA (Múltiples fallos)"});
  EXPECT_EQ(s.outcomes(), expected);
}

// Runs on the real clock, since it never waits for a lock to run out: a second address and a
// restart are what get past it.
TEST(SignInLockout, BelongsToTheAddressAndEndsWithARestart) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  for (int i = 0; i < 3; ++i) s.post("ana", "mala");
  EXPECT_EQ(messages(s.post("ana", "clave")->body).size(), 1u);

  // Another address of the same machine is not affected.
  std::string reply =
      exchange_from("127.0.0.2", s.server.port(), form_post("username=ana&password=clave"));
  // rfind with position 0 only looks at the start of the reply, so this means "begins with".
  EXPECT_EQ(reply.rfind("HTTP/1.1 302", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(s.log()[0]["ip"], "127.0.0.2");

  s.server.stop();
  ASSERT_TRUE(s.server.start()) << s.server.output();
  // The same address and password that were refused before the restart now sign in, so the lock
  // does not outlast the server process.
  EXPECT_EQ(s.post("ana", "clave")->status, 302);
}

// Anyone with an account of their own must not reset the count of guesses at another:
// a success clears the failures of the user who signed in, no one else's.
TEST(SignInLockout, AGoodSignInClearsOnlyItsOwnUsersFailures) {
  nlohmann::ordered_json config = users_config();
  config["users"].push_back({{"username", "invitado"}, {"password", "pase"}});
  SignInServer s(config);
  ASSERT_TRUE(s.server.start()) << s.server.output();
  struct Try {
    std::string username, password;
    int status;
    std::string message;  // empty for a redirect
  };
  // One sequence from one address, so rows cannot be reordered. Ana's first failure shows two
  // attempts left only because the guest's success cleared the guest's slip; otherwise it would
  // show one. Her third reaches the limit only because the guest's second success left her two
  // alone.
  const Try tries[] = {
      // clang-format off
      {"invitado", "mala", 200, WRONG_2},  // the guest's own slip...
      {"invitado", "pase", 302, ""},       // ...is forgiven by the guest's success
      {"ana", "mala1", 200, WRONG_2},
      {"ana", "mala2", 200, WRONG_1},
      {"invitado", "pase", 302, ""},  // ana's two guesses stay
      {"ana", "mala3", 200, LIMIT},
      {"ana", "clave", 200, lockout(5)},
      {"invitado", "pase", 200, lockout(5)},  // the lock is the address's
      // clang-format on
  };
  for (const Try& t : tries) {
    SCOPED_TRACE(t.username + "/" + t.password);
    auto res = s.post(t.username, t.password);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, t.status);
    if (t.message.empty()) {
      EXPECT_TRUE(messages(res->body).empty());
    } else {
      EXPECT_EQ(messages(res->body), std::vector<std::string>{t.message});
    }
  }
}

TEST(SignInCredentials, MatchExactlyAndNeverWithoutAPassword) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  struct Case {
    const char* name;
    std::string body;  // form-encoded
    bool signs_in;
  };
  // In a form body "+" stands for a space, so those two rows send " ana" and "clave ". %E1 decodes
  // to a single byte that is not valid UTF-8 on its own.
  const Case cases[] = {
      {"right pair", "username=ana&password=clave", true},
      {"names differ in case", "username=Ana&password=otra", true},
      {"other user's password", "username=Ana&password=clave", false},
      {"blank around the name", "username=+ana&password=clave", false},
      {"blank after the password", "username=ana&password=clave+", false},
      {"no password field", "username=ana", false},
      {"no user name field", "password=clave", false},
      {"empty stored password", "username=vacio&password=", false},
      {"no stored password", "username=sinclave&password=", false},
      {"not UTF-8", "username=an%E1&password=clave", false},
      {"field names differ in case", "Username=ana&Password=clave", false},
  };
  // Each from its own address, so no case counts toward another's lockout.
  int host = 0;
  for (const Case& c : cases) {
    const std::string source = "127.0.1." + std::to_string(++host);
    const std::string reply = exchange_from(source.c_str(), s.server.port(), form_post(c.body));
    EXPECT_EQ(reply.rfind(c.signs_in ? "HTTP/1.1 302" : "HTTP/1.1 200", 0), 0u)
        << c.name << ": " << reply.substr(0, 100);
    // Every refused row is the first failure of its address, so all of them show the same message
    // and none reveals what was wrong with the pair.
    if (!c.signs_in) {
      EXPECT_EQ(messages(reply), std::vector<std::string>{WRONG_2}) << c.name;
    }
  }
}

TEST(SignInCredentials, ReadOnlyFormBodies) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  auto client = s.server.client();
  // The fields of an item are name, content, file name and content type; the last two stay empty
  // for a plain form field.
  httplib::MultipartFormDataItems multipart = {{"username", "ana", "", ""},
                                               {"password", "clave", "", ""}};
  auto res = client.Post("/login", multipart);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302) << "browsers may post the form as multipart";

  struct Case {
    const char* type;
    std::string body;
  };
  // Each from its own address: a failure with no name is nobody's success to clear.
  int host = 0;
  // Both bodies hold the right pair, but in a type the form reader does not take. They count as
  // failed attempts, not as malformed requests.
  for (const Case& c : {Case{"text/plain", "username=ana&password=clave"},
                        Case{"application/json", R"({"username":"ana","password":"clave"})"}}) {
    const std::string source = "127.0.2." + std::to_string(++host);
    const std::string reply = exchange_from(
        source.c_str(), s.server.port(),
        "POST /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " +
            std::string(c.type) + "\r\nContent-Length: " + std::to_string(c.body.size()) +
            "\r\n\r\n" + c.body);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << c.type;
    EXPECT_EQ(messages(reply), std::vector<std::string>{WRONG_2}) << c.type;
  }

  // A body past 64 KiB is refused before anything is counted or logged.
  const std::size_t records = s.log().size();
  // 70 KiB of password plus 22 bytes in front of it, well past the limit of 65536 bytes.
  auto huge = client.Post("/login", "username=ana&password=" + std::string(70 * 1024, 'x'),
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(s.log().size(), records);
  EXPECT_EQ(s.post("ana", "mala")->status, 200);
  // This is the second counted failure from this address. Had the oversized body been counted as
  // well, it would be the third and show the limit message.
  EXPECT_EQ(messages(s.post("ana", "mala")->body), std::vector<std::string>{WRONG_1});
}

TEST(SignInCredentials, FallBackToTheLegacySingleUser) {
  struct Case {
    const char* name;
    nlohmann::ordered_json config;
    bool signs_in;
  };
  // The top-level name and password work alone and next to a "users" list. An empty name or an
  // empty password turns that account off, and an empty configuration lets nobody in.
  const Case cases[] = {
      {"legacy only", {{"username", "admin"}, {"password", "secreto"}}, true},
      {"legacy beside users",
       {{"username", "admin"}, {"password", "secreto"}, {"users", users_config()["users"]}},
       true},
      {"legacy without a password", {{"username", "admin"}, {"password", ""}}, false},
      {"empty legacy name", {{"username", ""}, {"password", "secreto"}}, false},
      {"neither", nlohmann::ordered_json::object(), false},
  };
  for (const Case& c : cases) {
    // A new server for each row, so failures do not carry over from one to the next.
    SignInServer s(c.config);
    ASSERT_TRUE(s.server.start()) << s.server.output();
    // The row with the empty name posts an empty name, so the pair equals what is stored and only
    // the rule against empty names can refuse it.
    auto res = s.post(c.name == std::string("empty legacy name") ? "" : "admin", "secreto");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.signs_in ? 302 : 200) << c.name;
  }
}

TEST(SignInSession, HoldsTheSignInAndSignOutKeepsNameAndId) {
  if (!HOOKS) GTEST_SKIP() << "needs a build with -DCELVARA_TEST_HOOKS=ON";
  SignInServer s;
  s.set_clock(T0);
  ASSERT_TRUE(s.server.start()) << s.server.output();
  auto res = s.post("ana", "clave");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 302);
  const std::string set_cookie = res->get_header_value("Set-Cookie");
  // 2592000 seconds are 30 days of 86400.
  for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Lax", "; Max-Age=2592000"})
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute << " in " << set_cookie;

  const std::string cookie = session_cookie(res);
  json payload = cookie_payload(cookie);
  EXPECT_EQ(payload["logged_in"], true);
  EXPECT_EQ(payload["username"], "ana");
  const std::string id = payload["session_id"];
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  json record = s.log()[0];
  EXPECT_EQ(record["outcome"], "Acceso Exitoso");
  EXPECT_EQ(record["session_id"], id);

  // A failed sign-in of a signed-in browser leaves its session as it was.
  auto failed = s.post("ana", "mala", {{"Cookie", cookie}});
  EXPECT_EQ(failed->status, 200);
  // With no Set-Cookie in the answer the browser keeps the cookie it has, and with it the session.
  EXPECT_FALSE(failed->has_header("Set-Cookie"));

  // Sign-out removes logged_in only; the rest of the 30 days stay.
  s.set_clock(T0 + 100);
  auto out = s.server.client().Get("/logout", {{"Cookie", cookie}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(out->get_header_value("Location"), "/login");
  // 2592000 less the 100 seconds gone by: signing out keeps the expiry set at sign-in and does not
  // start a new 30 days.
  EXPECT_NE(out->get_header_value("Set-Cookie").find("; Max-Age=2591900"), std::string::npos);
  const std::string after = session_cookie(out);
  json left = cookie_payload(after);
  EXPECT_FALSE(left.contains("logged_in"));
  EXPECT_EQ(left["username"], "ana");
  EXPECT_EQ(left["session_id"], id);
  // The cookie left after sign-out no longer opens the start page, and signing out a second time
  // with it is answered like the first.
  EXPECT_EQ(s.server.client().Get("/", {{"Cookie", after}})->status, 302);
  EXPECT_EQ(s.server.client().Get("/logout", {{"Cookie", after}})->status, 302);

  // The next sign-in replaces both.
  json again = cookie_payload(session_cookie(s.post("Ana", "otra", {{"Cookie", after}})));
  EXPECT_EQ(again["username"], "Ana");
  EXPECT_NE(again["session_id"], id);
}

TEST(SignInRecords, TakeOddHeadersAsData) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  struct Case {
    std::string agent, language;
    const char* os;
    const char* expected_language;
    std::string stored_agent;  // empty: the agent as sent
  };
  // A weight of 1.5 lies outside the 0 to 1 that HTTP allows, and "abc" is no number, so neither
  // language is taken. In the last row "Mac OS X" comes after 40000 other characters, so "macOS"
  // can only be found by reading the agent before it is cut.
  const Case cases[] = {
      {"", "", "Desconocido", "Desconocido", ""},
      {"Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Safari/537.36 \"}]\\", "es-ES;q=1.5",
       "Android", "Desconocido", ""},
      {"<script>alert('x')</script> Windows", "*;q=0, en;q=abc", "Windows", "Desconocido", ""},
      // Classified whole, stored cut with the cut marked.
      {std::string(40000, 'W') + " Mac OS X", "de-CH, *", "macOS", "de-CH",
       std::string(server::MAX_STORED_HEADER_BYTES, 'W') + server::CUT_MARK},
  };
  for (const Case& c : cases) {
    auto res = s.post("ana", "mala", {{"User-Agent", c.agent}, {"Accept-Language", c.language}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    json record = s.log()[0];
    EXPECT_EQ(record["raw_agent"], c.stored_agent.empty() ? c.agent : c.stored_agent);
    EXPECT_EQ(record["os"], c.os);
    EXPECT_EQ(record["language"], c.expected_language);
    // The success clears the failure just made. Without it the third row would lock the address
    // and the fourth would be logged as blocked.
    s.post("ana", "clave");
  }
  // Headers past what a connection may hold are refused; the server goes on.
  std::string enormous =
      "GET /login HTTP/1.1\r\nHost: x\r\nUser-Agent: " + std::string(100000, 'a') +
      "\r\nConnection: close\r\n\r\n";
  std::string reply = testing_support::raw_exchange(s.server.port(), enormous);
  // A refusal with an error status and a connection dropped without an answer both pass; only a
  // normal page does not.
  EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_TRUE(s.server.running());
  EXPECT_EQ(s.server.client().Get("/login")->status, 200);
}

TEST(SignInRecords, KeepADamagedLogByteForByte) {
  // The first content is JSON broken off in the middle; the second is valid JSON but an object
  // where the log is a list. Neither can take a new record.
  for (const std::string& content :
       {std::string("[{\"timestamp\": "), std::string("{\"a\": []}")}) {
    SignInServer s;
    // Written before the start, so the server finds the damaged file from its first moment.
    std::ofstream(s.server.dir() / "security_log.json", std::ios::binary) << content;
    ASSERT_TRUE(s.server.start()) << s.server.output();
    // Counting failures and signing in must go on working even though the log cannot be written.
    EXPECT_EQ(messages(s.post("ana", "mala")->body), std::vector<std::string>{WRONG_2});
    EXPECT_EQ(s.post("ana", "clave")->status, 302);
    EXPECT_EQ(s.server.read_file("security_log.json"), content);
  }
}

// Guesses released together are counted before any password is checked: no more
// passwords are tried than three guesses sent one by one would get.
TEST(SignInConcurrency, FiftyGuessesAtOnceGetThreePasswordsChecked) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  constexpr int N = 50;
  // Holds every thread until all fifty have built their client, so the posts leave as close
  // together as possible.
  std::latch go(N);
  std::mutex mutex;
  std::vector<std::string> shown;
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      auto client = s.server.client();
      go.arrive_and_wait();
      auto res = client.Post("/login", "username=ana&password=mala" + std::to_string(i),
                             "application/x-www-form-urlencoded");
      auto found = res ? messages(res->body) : std::vector<std::string>{};
      std::lock_guard guard(mutex);
      // A lost answer still adds an entry, so it shows up as a missing message in the counts
      // below.
      shown.push_back(found.empty() ? "no message" : found[0]);
    });
  }
  for (auto& t : threads) t.join();

  std::map<std::string, int> counts;
  // outcomes() expands the repeat counts, so attempts folded into one record are still counted
  // singly and the total can be compared with N.
  for (const auto& outcome : s.outcomes()) ++counts[outcome];
  int all = 0;
  for (const auto& [outcome, count] : counts) all += count;
  EXPECT_EQ(all, N);
  EXPECT_EQ(counts["Credenciales Incorrectas"], 2);  // attempts 1 and 2, once each
  EXPECT_EQ(counts["Cuenta BLOQUEADA (Múltiples fallos)"], 1);
  // With 50 guesses, 47 are turned away: two count as plain failures and one sets the lock.
  EXPECT_EQ(counts["Intento BLOQUEADO"], N - 3);
  // Exactly one thread sees each message. Two threads reading the same count before either raised
  // it would show one of them twice.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), WRONG_2), 1);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), WRONG_1), 1);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), LIMIT), 1);
  // The right password, after the burst, finds the address locked.
  auto res = s.post("ana", "clave");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // On the real clock this holds while the burst and this post take no more than a minute from the
  // moment of the lock.
  EXPECT_EQ(messages(res->body), std::vector<std::string>{lockout(5)});
}

TEST(SignInConcurrency, TwoHundredSignInsAtOnceEachLeaveTheirRecord) {
  SignInServer s;
  ASSERT_TRUE(s.server.start()) << s.server.output();
  constexpr int N = 200;
  std::latch go(N);
  std::mutex mutex;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&] {
      auto client = s.server.client();
      go.arrive_and_wait();
      auto res =
          client.Post("/login", "username=ana&password=clave", "application/x-www-form-urlencoded");
      // A refused sign-in only leaves its id out; the size check after the threads have joined
      // reports it.
      if (!res || res->status != 302) return;
      std::string id = cookie_payload(session_cookie(res))["session_id"];
      std::lock_guard guard(mutex);
      ids.insert(id);
    });
  }
  for (auto& t : threads) t.join();
  // Also proves the ids distinct: two sessions sharing one would leave the set smaller than N.
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(N));

  json log = s.log();  // throws unless the file is valid JSON
  std::set<std::string> logged;
  for (const auto& record : log) {
    EXPECT_EQ(record["outcome"], "Acceso Exitoso");
    logged.insert(record["session_id"].get<std::string>());
  }
  // Equal sets mean no session lost its record to another writer and no record names a session
  // that no client received.
  EXPECT_EQ(logged, ids);
}
