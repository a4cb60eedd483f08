#pragma once
// The base of every fixture that runs the real server: the process, the session a test
// holds, and the requests and log reads that the suites share.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "server_process.hpp"

namespace testing_support {

class ServerTest : public ::testing::Test {
 protected:
  // The session of a sign-in through the form; empty when it was not accepted.
  std::string session_of(const std::string& username = "ana", const std::string& password = "clave",
                         int read_timeout_seconds = 30) const;
  // Signs in through the form, as a browser does, so activity entries have an access
  // record to join; cookie then holds the session.
  void sign_in(const std::string& username = "ana", const std::string& password = "clave");

  // The activity entries of the newest access record, as [action, details] pairs.
  std::vector<std::pair<std::string, std::string>> activity() const;

  // GET of a path sent exactly as given (already encoded), with the session.
  httplib::Result get(const std::string& raw_path, httplib::Headers headers = {}) const;
  // A form POST with the session.
  httplib::Result post_form(const std::string& path, const std::string& body) const;

  ServerProcess server;
  std::string cookie;
};

}  // namespace testing_support
