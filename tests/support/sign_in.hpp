#pragma once
// A sign-in through the form, as a browser sends it.
#include <string>

#include <httplib.h>

namespace testing_support {

struct SignIn {
  int status = -1;  // -1 when the server does not answer; 302 when accepted
  std::string location;
  std::string cookie;  // the session, as a Cookie header sends it
};

SignIn sign_in(httplib::Client& client, const std::string& username, const std::string& password);
// With a client of short time-outs to 127.0.0.1:port.
SignIn sign_in(int port, const std::string& username, const std::string& password);

}  // namespace testing_support
