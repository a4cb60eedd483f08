// A session ends when it should: at sign-out for every copy of its cookie, and at the
// next request once its account changed (a new password, the user removed, the name
// given to someone else), not 30 days later.
#include <sys/stat.h>

#include "file_ops_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::FileOpsServer;
using testing_support::names_in;
using testing_support::read_text;

namespace {

class SessionEnd : public FileOpsServer {
 protected:
  static nlohmann::ordered_json ana(const std::string& password, const fs::path& folder) {
    return {{"username", "ana"},
            {"password", password},
            {"folders", {{{"path", folder.string()}, {"allow_uploads", true}}}}};
  }

  // What an old cookie still gets: every answer sends it to the sign-in page.
  void expect_signed_out(const std::string& old_cookie, const std::string& label) {
    auto client = server.client();
    const httplib::Headers with_old = {{"Cookie", old_cookie}};
    const auto before = names_in(share);
    for (const char* path : {"/", "/0", "/0/secreto.txt"}) {
      auto res = client.Get(path, with_old);
      ASSERT_TRUE(res) << label;
      EXPECT_EQ(res->status, 302) << label << " " << path;
      EXPECT_EQ(res->get_header_value("Location"), "/login") << label;
      EXPECT_EQ(res->body.find("no tocar"), std::string::npos) << label;
    }
    auto res = client.Post("/upload/0", with_old,
                           testing_support::multipart_body({{"file", "tarde.txt", "x"}}, BOUNDARY),
                           std::string("multipart/form-data; boundary=") + BOUNDARY);
    ASSERT_TRUE(res) << label;
    EXPECT_EQ(res->status, 302) << label;
    // The browser is told to drop a cookie that no longer holds.
    EXPECT_NE(res->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos) << label;
    EXPECT_EQ(names_in(share), before) << label;
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"secreto.txt"}) << label;
  }
};

}  // namespace

TEST_F(SessionEnd, ACookieCopiedBeforeSignOutIsRefusedAfterIt) {
  sign_in();
  const std::string copy = cookie;
  auto res = server.client().Get("/logout", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  expect_signed_out(copy, "after sign-out");

  // Kept in the data directory, private, so a restart does not bring it back.
  struct stat info {};
  ASSERT_EQ(::stat((server.dir() / "signed_out.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  server.stop();
  ASSERT_TRUE(server.start()) << server.output();
  expect_signed_out(copy, "after a restart");

  // Signing in again gives a session of its own that works.
  sign_in();
  EXPECT_EQ(server.client().Get("/0", {{"Cookie", cookie}})->status, 200);
}

TEST_F(SessionEnd, AChangedAccountEndsItsSessionsAtTheNextRequest) {
  const nlohmann::ordered_json others = {{"username", "otro"}, {"password", "suya"}};
  struct Case {
    const char* what;
    nlohmann::ordered_json users;
  };
  const Case cases[] = {
      {"a new password", {ana("nueva", share), others}},
      {"the user removed", {others}},
      {"the name given to someone else", {others, ana("de-otra-persona", outside)}},
  };
  for (const Case& c : cases) {
    server.write_config({{"users", {ana("clave", share), others}}});
    sign_in();
    ASSERT_EQ(server.client().Get("/0", {{"Cookie", cookie}})->status, 200) << c.what;
    server.write_config({{"users", c.users}});
    expect_signed_out(cookie, c.what);
  }
  // The account back as it was, the same name with the same password, is the same
  // account: its sessions hold again.
  server.write_config({{"users", {ana("clave", share), others}}});
  EXPECT_EQ(server.client().Get("/0", {{"Cookie", cookie}})->status, 200);
}
