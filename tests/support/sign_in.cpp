/*
 * Posts the login form and returns the status, the redirect target and the session cookie, or a
 * default SignIn when no answer comes.
 */
#include "sign_in.hpp"

namespace testing_support {

SignIn sign_in(httplib::Client& client, const std::string& username, const std::string& password) {
  const httplib::Params form = {{"username", username}, {"password", password}};
  auto result = client.Post("/login", form);
  if (!result) return {};
  const std::string set_cookie = result->get_header_value("Set-Cookie");
  // Keeps what precedes the first ';': "s=1; Path=/" gives "s=1".
  return {result->status, result->get_header_value("Location"),
          set_cookie.substr(0, set_cookie.find(';'))};
}

SignIn sign_in(int port, const std::string& username, const std::string& password) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  return sign_in(client, username, password);
}

}  // namespace testing_support
