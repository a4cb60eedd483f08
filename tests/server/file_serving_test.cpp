// File answers as players and download managers use them: ranges, HEAD, validators.
#include "browse_fixture.hpp"

using testing_support::BrowseServer;
using testing_support::write_text;

namespace {

std::string thousand_bytes() {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  return data;
}

}  // namespace

TEST_F(BrowseServer, HonoursOneByteRange) {
  const std::string data = thousand_bytes();
  write_text(docs / "video.mp4", data);
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // empty: none expected
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/1000", data.substr(0, 10)},
      {"bytes=990-999", 206, "bytes 990-999/1000", data.substr(990)},
      {"bytes=990-", 206, "bytes 990-999/1000", data.substr(990)},
      {"bytes=-5", 206, "bytes 995-999/1000", data.substr(995)},
      {"bytes=500-99999", 206, "bytes 500-999/1000", data.substr(500)},
      {"bytes=1000-", 416, "bytes */1000", ""},
      {"bytes=0-1,5-6", 200, "", data},  // several ranges: the whole file
      {"bytes=9-3", 200, "", data},      // malformed: ignored
      // Numbers past 64 bits read as "past the end", never as a wrapped small offset.
      {"bytes=18446744073709551616-", 416, "bytes */1000", ""},
      {"bytes=18446744073709552616-18446744073709552625", 416, "bytes */1000", ""},
      {"bytes=-18446744073709551616", 206, "bytes 0-999/1000", data},
      {"bytes=990-18446744073709551616", 206, "bytes 990-999/1000", data.substr(990)},
      {"bytes=+5-9", 200, "", data},  // signs and blanks inside a number: ignored
      {"bytes=5-+9", 200, "", data},
      {"bytes=0x5-9", 200, "", data},
  };
  for (const Case& c : cases) {
    auto res = get("/2/video.mp4", {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes") << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(res->body, c.body) << c.range;
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size())) << c.range;
      EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4") << c.range;
    }
  }
}

TEST_F(BrowseServer, HeadGivesTheHeadersWithoutTheBody) {
  write_text(docs / "a.txt", thousand_bytes());
  auto client = server.client();
  auto res = client.Head("/2/a.txt", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), "1000");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(res->body.empty());
}

TEST_F(BrowseServer, ConditionalRequestsAnswerNotModified) {
  write_text(docs / "a.txt", thousand_bytes());
  auto first = get("/2/a.txt");
  ASSERT_TRUE(first);
  const std::string etag = first->get_header_value("ETag");
  const std::string modified = first->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "\"otra\", W/" + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"otra\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "no es una fecha"}}, 200},
      {{{"If-None-Match", "\"otra\""}, {"If-Modified-Since", modified}}, 200},  // the tag decides
      {{{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"vieja\""}}, 200},  // changed since: all of it
      {{{"Range", "bytes=0-9"}, {"If-Range", modified}}, 206},
  };
  for (const Case& c : cases) {
    auto res = get("/2/a.txt", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status)
        << c.headers.begin()->first << ": " << c.headers.begin()->second;
    if (c.status == 304) {
      EXPECT_TRUE(res->body.empty());
      EXPECT_EQ(res->get_header_value("ETag"), etag);
    }
  }
  // A changed file gets a new tag, so the old one no longer matches.
  std::filesystem::last_write_time(
      docs / "a.txt", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  auto changed = get("/2/a.txt", {{"If-None-Match", etag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), etag);
}

TEST_F(BrowseServer, SeeksAndHeadsAreNotLoggedAsNewViews) {
  write_text(docs / "video.mp4", thousand_bytes());
  sign_in();
  get("/2/video.mp4", {{"Range", "bytes=0-"}});
  get("/2/video.mp4", {{"Range", "bytes=500-"}});
  get("/2/video.mp4", {{"Range", "bytes=-100"}});
  auto client = server.client();
  client.Head("/2/video.mp4", {{"Cookie", cookie}});
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "Visualización");
}

// A reader with curl takes whole files in pieces: each file sent is in the log once per
// session, whatever range its first request asks for.
TEST_F(BrowseServer, EveryFileSentIsLoggedWhateverItsRange) {
  struct Case {
    const char* name;
    const char* range;
    int status;
  };
  const Case cases[] = {
      {"entero.bin", "bytes=-1000", 206},  // the whole file from its end
      {"tarde.bin", "bytes=1-", 206},
      {"varios.bin", "bytes=0-1,5-6", 200},  // several ranges: answered whole
  };
  for (const Case& c : cases) write_text(docs / c.name, thousand_bytes());
  sign_in();
  std::vector<std::pair<std::string, std::string>> expected;
  for (const Case& c : cases) {
    auto res = get(std::string("/2/") + c.name, {{"Range", c.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.name;
    // Later pieces of the same file in the same session are the same viewing.
    get(std::string("/2/") + c.name, {{"Range", "bytes=10-20"}});
    expected.emplace_back("Visualización", std::string("Archivo: ") + c.name);
  }
  EXPECT_EQ(activity(), expected);
  // Another session's first piece of a file is its own viewing.
  sign_in();
  get("/2/tarde.bin", {{"Range", "bytes=500-"}});
  get("/2/tarde.bin?download=1", {{"Range", "bytes=500-"}});
  EXPECT_EQ(activity(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Visualización", "Archivo: tarde.bin"}, {"Descarga", "Archivo: tarde.bin"}}));
}

TEST_F(BrowseServer, EmptyFilesAreServed) {
  write_text(docs / "vacio.txt", "");
  auto res = get("/2/vacio.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), "0");
  EXPECT_TRUE(res->body.empty());
}
