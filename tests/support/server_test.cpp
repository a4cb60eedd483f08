/*
 * Talks to the running server over HTTP on behalf of the suites, with a new client for each
 * request. sign_in stores the session in cookie, which get and post_form then send, so a test
 * signs in before asking for anything that needs a session. session_of only returns the session
 * and leaves cookie alone.
 */
#include "server_test.hpp"

#include <nlohmann/json.hpp>

#include "sign_in.hpp"

namespace testing_support {

std::string ServerTest::session_of(const std::string& username, const std::string& password,
                                   int read_timeout_seconds) const {
  auto client = server.client();
  client.set_read_timeout(read_timeout_seconds);
  const SignIn result = testing_support::sign_in(client, username, password);
  return result.status == 302 ? result.cookie : "";
}

void ServerTest::sign_in(const std::string& username, const std::string& password) {
  auto client = server.client();
  const SignIn result = testing_support::sign_in(client, username, password);
  ASSERT_EQ(result.status, 302) << "sign-in of " << username;
  ASSERT_FALSE(result.cookie.empty());
  cookie = result.cookie;
}

std::vector<std::pair<std::string, std::string>> ServerTest::activity() const {
  std::vector<std::pair<std::string, std::string>> entries;
  // With exceptions off, broken JSON parses to a discarded value, which is no array and so gives
  // an empty list.
  auto log = nlohmann::json::parse(server.settled_log(), nullptr, false);
  if (!log.is_array() || log.empty()) return entries;
  for (const auto& entry : log.front().value("activity", nlohmann::json::array()))
    entries.emplace_back(entry.value("action", ""), entry.value("details", ""));
  return entries;
}

httplib::Result ServerTest::get(const std::string& raw_path, httplib::Headers headers) const {
  auto client = server.client();
  client.set_url_encode(false);
  // Headers is a multimap: a Cookie passed by the caller stays beside this one.
  headers.emplace("Cookie", cookie);
  return client.Get(raw_path.c_str(), headers);
}

httplib::Result ServerTest::post_form(const std::string& path, const std::string& body) const {
  auto client = server.client();
  return client.Post(path, {{"Cookie", cookie}}, body, "application/x-www-form-urlencoded");
}

}  // namespace testing_support
