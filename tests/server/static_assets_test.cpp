// /static/: the embedded fonts and icons, open without a session, with their types and
// long-lived caching, and nothing else.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "server_process.hpp"

using testing_support::ServerProcess;

namespace {

// Each test builds its own, so no server is shared between cases. A constructor cannot hold
// ASSERT_TRUE, which returns from the enclosing function, so the result of the start is kept in
// started and each test asserts it before its first request.
struct StaticServer {
  ServerProcess server;
  StaticServer() {
    server.write_config({{"users", nlohmann::json::array()}});
    started = server.start();
  }
  bool started = false;
};

// Every url(...) of a stylesheet, resolved against the stylesheet's own URL path.
std::set<std::string> urls_in(const std::string& css, const std::string& css_path) {
  std::set<std::string> urls;
  static const std::regex URL(R"(url\(([^)]+)\))");
  // Keeps the final slash: "/static/fonts/inter.css" gives "/static/fonts/".
  std::string dir = css_path.substr(0, css_path.rfind('/') + 1);
  for (std::sregex_iterator it(css.begin(), css.end(), URL), end; it != end; ++it) {
    std::string url = (*it)[1];
    // The pattern's + demands at least one character, so front() has something to read. A url that
    // begins with a slash is already a full path and is stored as it is.
    if (url.front() != '/') {
      std::string base = dir;
      while (url.rfind("../", 0) == 0) {
        url.erase(0, 3);
        // Searching from size() - 2 skips the slash that ends base and finds the one before it:
        // "/static/fontawesome/css/" becomes "/static/fontawesome/", ready for "webfonts/...".
        base = base.substr(0, base.rfind('/', base.size() - 2) + 1);
      }
      url = base + url;
    }
    // The set folds repeated urls into one, so its size counts distinct files.
    urls.insert(url);
  }
  return urls;
}

}  // namespace

TEST(StaticAssets, ServeTheEmbeddedFilesWithTypeAndLongCaching) {
  StaticServer s;
  ASSERT_TRUE(s.started) << s.server.output();
  struct Case {
    std::string path;
    const char* type;
    const char* starts_with;  // the format's signature, or a piece of the text
  };
  std::vector<Case> cases = {
      {"/static/fonts/inter.css", "text/css; charset=utf-8", "/* Inter"},
      {"/static/fontawesome/css/all.min.css", "text/css; charset=utf-8",
       "/*!\n * Font Awesome Free 6.4.0"},
      {"/static/fontawesome/webfonts/fa-solid-900.woff2", "font/woff2", "wOF2"},
      {"/static/fontawesome/webfonts/fa-regular-400.woff2", "font/woff2", "wOF2"},
  };
  // Four weights by two subsets add eight fonts to the four cases above, twelve requests in all.
  for (const char* weight : {"300", "400", "500", "600"})
    for (const char* subset : {"latin", "latin-ext"})
      cases.push_back(
          {std::string("/static/fonts/inter-") + subset + "-" + weight + "-normal.woff2",
           "font/woff2", "wOF2"});
  for (const Case& c : cases) {
    auto res = s.server.client().Get(c.path);  // no session: the route is open
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    // 31536000 seconds is 365 days, and immutable tells browsers not to revalidate meanwhile.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=31536000, immutable")
        << c.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    // With position 0, rfind can match only at the very start, so anything else gives npos.
    EXPECT_EQ(res->body.rfind(c.starts_with, 0), 0u) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << c.path;
  }
  auto head = s.server.client().Head("/static/fonts/inter.css");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST(StaticAssets, EveryFontTheStylesheetsNameIsThere) {
  StaticServer s;
  ASSERT_TRUE(s.started) << s.server.output();
  const std::string inter_path = "/static/fonts/inter.css";
  std::set<std::string> inter = urls_in(s.server.client().Get(inter_path)->body, inter_path);
  EXPECT_EQ(inter.size(), 8u);  // four weights, two subsets
  const std::string fa_path = "/static/fontawesome/css/all.min.css";
  std::set<std::string> icons = urls_in(s.server.client().Get(fa_path)->body, fa_path);
  // These two are only looked up here; the first test fetches them.
  EXPECT_TRUE(icons.count("/static/fontawesome/webfonts/fa-solid-900.woff2"));
  EXPECT_TRUE(icons.count("/static/fontawesome/webfonts/fa-regular-400.woff2"));
  for (const std::string& url : inter) {
    auto res = s.server.client().Get(url);
    ASSERT_TRUE(res) << url;
    EXPECT_EQ(res->status, 200) << url;
  }
}

TEST(StaticAssets, AnswerNotFoundForAnythingElse) {
  StaticServer s;
  ASSERT_TRUE(s.started) << s.server.output();
  // Names must match exactly: other extensions, letter case, extra slashes and dot segments, plain
  // or encoded as %2e, are all refused.
  for (const char* path :
       {"/static/fonts/nada.woff2", "/static/fontawesome/webfonts/fa-brands-400.woff2",
        "/static/fontawesome/webfonts/fa-solid-900.ttf", "/static/fonts/../../config.json",
        "/static/%2e%2e/config.json", "/static/fonts/inter.css/", "/static/FONTS/inter.css",
        "/static/fonts//inter.css"}) {
    auto res = s.server.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
  }
  // Only GET and HEAD: a POST has no route, so a stranger is sent to sign in.
  auto post = s.server.client().Post("/static/fonts/inter.css", "x", "text/plain");
  ASSERT_TRUE(post);
  // The client returns the redirect itself instead of following it.
  EXPECT_EQ(post->status, 302);
}
