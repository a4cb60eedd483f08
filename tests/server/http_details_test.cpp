// The fine print of HTTP that caches, download managers and crawlers read: what a 304
// declares, preconditions, the robots rules, and the ASCII name of a download.
#include "browse_fixture.hpp"

using testing_support::BrowseServer;
using testing_support::write_text;

namespace {

// The status line and header lines of a raw answer, up to the blank line.
std::string head_of(const std::string& raw) {
  // The + 2 keeps the line break that ends the last header and drops the blank line's own, so
  // every header line ends in \r\n. The answer must contain a blank line.
  return raw.substr(0, raw.find("\r\n\r\n") + 2);
}

// The name must be given in lower case, as only the head is lowered. The leading \r\n ties the
// match to the start of a line, so "etag" does not match inside a longer header name.
bool has_header(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("\r\n" + name + ":") != std::string::npos;
}

}  // namespace

// Raw answers are read because the exact bytes matter here: which length headers are present, and
// whether anything follows the blank line. Both validators are tried with GET and with HEAD.
TEST_F(BrowseServer, NotModifiedDeclaresNoLength) {
  write_text(docs / "a.txt", std::string(1000, 'a'));
  auto first = get("/2/a.txt");
  ASSERT_TRUE(first);
  const std::string etag = first->get_header_value("ETag");
  const std::string modified = first->get_header_value("Last-Modified");
  for (const std::string method : {"GET", "HEAD"}) {
    for (const std::string& condition :
         {"If-None-Match: " + etag, "If-Modified-Since: " + modified}) {
      const std::string raw = testing_support::raw_exchange(
          server.port(), method + " /2/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                             "\r\n" + condition + "\r\n\r\n");
      SCOPED_TRACE(method + " " + condition);
      ASSERT_TRUE(raw.starts_with("HTTP/1.1 304 ")) << raw;
      const std::string head = head_of(raw);
      EXPECT_FALSE(has_header(head, "content-length")) << head;
      EXPECT_FALSE(has_header(head, "transfer-encoding")) << head;
      EXPECT_TRUE(has_header(head, "etag")) << head;
      // The head lacks only the blank line's two bytes, so any further byte in the answer would be
      // a body.
      EXPECT_EQ(raw.size(), head.size() + 2) << "no body: " << raw;
    }
  }
  // An answer with a body still says how long it is.
  const std::string whole = testing_support::raw_exchange(
      server.port(), "GET /2/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                         "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head_of(whole).find("\r\nContent-Length: 1000\r\n"), std::string::npos) << whole;
}

TEST_F(BrowseServer, PreconditionsRefuseAFileThatIsNoLongerTheOneNamed) {
  write_text(docs / "a.txt", std::string(1000, 'a'));
  auto first = get("/2/a.txt");
  ASSERT_TRUE(first);
  const std::string etag = first->get_header_value("ETag");
  const std::string modified = first->get_header_value("Last-Modified");
  // The tag must be strong, without a W/ prefix. If-Match never matches a weak tag, so the 200
  // cases below could not hold with one.
  ASSERT_TRUE(etag.starts_with("\"")) << etag;
  struct Case {
    httplib::Headers headers;
    int status;
  };
  // If-Match passes when the list holds the current tag or is "*". The date passes when the file
  // has not changed since then, so 2100 gives 200 and 1970 gives 412. The last case would be a 304
  // if If-None-Match were looked at first.
  const Case cases[] = {
      {{{"If-Match", etag}}, 200},
      {{{"If-Match", "*"}}, 200},
      {{{"If-Match", "\"otra\", " + etag}}, 200},
      {{{"If-Match", "\"otra\""}}, 412},
      {{{"If-Match", "W/" + etag}}, 412},  // If-Match compares strongly
      {{{"If-Unmodified-Since", modified}}, 200},
      {{{"If-Unmodified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 200},
      {{{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 412},
      {{{"If-Unmodified-Since", "no es una fecha"}}, 200},  // ignored
      // If-Match, when present, decides instead of the date.
      {{{"If-Match", etag}, {"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
      // Preconditions come before ranges and If-None-Match.
      {{{"If-Match", "\"otra\""}, {"Range", "bytes=0-9"}}, 412},
      {{{"If-Match", etag}, {"Range", "bytes=0-9"}}, 206},
      {{{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}, {"If-None-Match", etag}}, 412},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.headers) trace += name + ": " + value + "; ";
    auto res = get("/2/a.txt", c.headers);
    ASSERT_TRUE(res) << trace;
    EXPECT_EQ(res->status, c.status) << trace;
    if (c.status == 412) {
      // A refusal must not carry the file's content along.
      EXPECT_EQ(res->body.find(std::string(1000, 'a')), std::string::npos);
    }
  }
  auto client = server.client();
  // HEAD is held to the same preconditions as GET.
  auto head = client.Head("/2/a.txt", {{"Cookie", cookie}, {"If-Match", "\"otra\""}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 412);
}

// robots.txt has to be readable without a session, since a crawler has none and would otherwise be
// redirected to sign-in.
TEST_F(BrowseServer, CrawlersAreAskedToStayOut) {
  write_text(docs / "a.txt", "a");
  auto client = server.client();
  auto robots = client.Get("/robots.txt");  // no session
  ASSERT_TRUE(robots);
  EXPECT_EQ(robots->status, 200);
  EXPECT_EQ(robots->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(robots->body, "User-agent: *\nDisallow: /\n");

  // Every answer, signed in or not, page, file or refusal.
  struct Case {
    std::string path;
    bool signed_in;
    int status;
  };
  // The same path "/" appears with and without a session, so the header is checked on the gate's
  // redirect as well as on the page behind it.
  const Case cases[] = {
      {"/login", false, 200},
      {"/", false, 302},
      {"/", true, 200},
      {"/2", true, 200},
      {"/2/a.txt", true, 200},
      {"/2/nada.txt", true, 404},
      {"/manifest.json", false, 200},
      {"/robots.txt", false, 200},
      {"/icon-192.png", false, 200},
  };
  for (const Case& c : cases) {
    // The fixture's get() sends the session cookie; the plain client sends none.
    auto res = c.signed_in ? get(c.path) : client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("X-Robots-Tag"), "noindex, nofollow") << c.path;
  }
}

// The plain filename replaces ñ with n for clients that read only ASCII, while filename* carries
// the real name percent-encoded: ñ is the UTF-8 bytes C3 B1 and a space is %20. The raw answer is
// searched so that the whole line is compared exactly, with the fallback first.
TEST_F(BrowseServer, DownloadNamesKeepTheirLettersInTheAsciiFallback) {
  write_text(docs / "piñata niños.jpg", "jpeg");
  const std::string raw = testing_support::raw_exchange(
      server.port(),
      "GET /2/pi%C3%B1ata%20ni%C3%B1os.jpg?download=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Cookie: " +
          cookie + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"pinata ninos.jpg\"; "
                     "filename*=UTF-8''pi%C3%B1ata%20ni%C3%B1os.jpg\r\n"),
            std::string::npos)
      << head_of(raw);
}
