// gzip on the wire, through the real server: which requests get it, that it inflates to
// the very bytes of the plain answer, that HEAD says what GET sends, and that files,
// ranges and downloads keep their own bytes.
#include <zlib.h>

#include "browse_fixture.hpp"
#include "gunzip.hpp"

using testing_support::BrowseServer;
using testing_support::write_text;

namespace {

using testing_support::gunzip;

// The headers that must match between two answers to the same request (Date aside).
std::multimap<std::string, std::string> comparable(const httplib::Headers& headers) {
  // Date is dropped because two answers may fall in different seconds. A multimap keeps repeated
  // headers, so one sent twice in only one of the answers still shows as a difference.
  std::multimap<std::string, std::string> kept;
  for (const auto& [name, value] : headers)
    if (name != "Date") kept.emplace(name, value);
  return kept;
}

class Compression : public BrowseServer {
 protected:
  // The base set-up has to run first, since it assigns fotos. The 300 files make the listing large
  // enough for compression to show clearly.
  void SetUp() override {
    BrowseServer::SetUp();
    for (int i = 0; i < 300; ++i)
      write_text(fotos / ("foto_" + std::to_string(i) + ".jpg"), "jpeg");
  }

  // Sent as given, with the body exactly as it came off the wire (never inflated here).
  httplib::Result fetch(const std::string& method, const std::string& path,
                        httplib::Headers headers) {
    auto client = server.client();
    // With decompression on, the library would inflate the body, and neither its gzip bytes nor
    // its length on the wire could be checked.
    client.set_decompress(false);
    // headers is taken by value, so adding the cookie leaves the caller's set unchanged for its
    // next request.
    headers.emplace("Cookie", cookie);
    if (method == "HEAD") return client.Head(path.c_str(), headers);
    return client.Get(path.c_str(), headers);
  }
};

}  // namespace

TEST_F(Compression, TheExplorerPageIsGzippedOnlyWhenTheRequestTakesIt) {
  // This uncompressed answer is the reference for every row below. Its size and the presence of
  // foto_299.jpg are checked first, so that the later comparisons rest on a real, large listing.
  auto plain = fetch("GET", "/0", {});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  ASSERT_GT(plain->body.size(), 30000u);
  ASSERT_NE(plain->body.find("foto_299.jpg"), std::string::npos);

  struct Case {
    const char* accept_encoding;  // nullptr: no header
    bool gzip;
  };
  // Finding the word gzip is not enough: "q=0" means the coding is not acceptable, so "gzip;q=0"
  // gets the plain page. "*" stands for any coding and so allows gzip, unless it has "q=0" itself.
  const Case cases[] = {
      {nullptr, false},
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"gzip;q=0", false},
      {"gzip;q=0, deflate", false},
      {"*", true},
      {"*;q=0", false},
      {"identity", false},
      {"deflate", false},
      {"br", false},
  };
  for (const Case& c : cases) {
    const std::string label = c.accept_encoding ? c.accept_encoding : "(none)";
    httplib::Headers headers;
    if (c.accept_encoding) headers.emplace("Accept-Encoding", c.accept_encoding);
    auto get = fetch("GET", "/0", headers);
    auto head = fetch("HEAD", "/0", headers);
    ASSERT_TRUE(get) << label;
    ASSERT_TRUE(head) << label;
    EXPECT_EQ(get->status, 200) << label;
    // Vary is expected on the plain answers as well: without it a shared cache could hand a stored
    // copy in one form to a client that asked for the other.
    EXPECT_EQ(get->get_header_value("Vary"), "Accept-Encoding") << label;
    EXPECT_EQ(get->get_header_value("X-Content-Type-Options"), "nosniff") << label;
    EXPECT_EQ(get->get_header_value("X-Frame-Options"), "DENY") << label;
    EXPECT_EQ(get->get_header_value("Content-Length"), std::to_string(get->body.size())) << label;
    if (c.gzip) {
      EXPECT_EQ(get->get_header_value("Content-Encoding"), "gzip") << label;
      // Gzip must save at least about two thirds: for a plain page of 30001 bytes, the compressed
      // one may have at most 10000.
      EXPECT_LT(get->body.size() * 3, plain->body.size()) << label;
      EXPECT_EQ(gunzip(get->body), plain->body) << label;
    } else {
      EXPECT_FALSE(get->has_header("Content-Encoding")) << label;
      EXPECT_EQ(get->body, plain->body) << label;
    }
    // HEAD tells what the same GET sends, its length and coding included.
    EXPECT_EQ(comparable(head->headers), comparable(get->headers)) << label;
    EXPECT_TRUE(head->body.empty()) << label;
  }
}

TEST_F(Compression, FilesRangesAndDownloadsKeepTheirBytes) {
  std::string text;
  // size() counts bytes, and "í" takes two in UTF-8, so the later comparisons with Content-Length
  // and the range are in bytes too. Text this repetitive would shrink a lot, so any compression
  // would show in the length.
  while (text.size() < 200000)
    text += "<p>línea " + std::to_string(text.size()) + " de un texto que se repite</p>\n";
  for (const char* name : {"pagina.html", "notas.txt", "datos.json", "estilo.css", "dibujo.svg"})
    write_text(fotos / name, text);
  const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  for (const std::string path : {"/0/pagina.html", "/0/notas.txt?download=1", "/0/datos.json",
                                 "/0/estilo.css", "/0/dibujo.svg"}) {
    for (const char* method : {"GET", "HEAD"}) {
      auto res = fetch(method, path, browser);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 200) << path;
      EXPECT_FALSE(res->has_header("Content-Encoding")) << method << " " << path;
      // These answers do not change with Accept-Encoding, so they do not announce that they vary
      // by it.
      EXPECT_FALSE(res->has_header("Vary")) << method << " " << path;
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(text.size()))
          << method << " " << path;
      if (std::string(method) == "GET") {
        EXPECT_EQ(res->body, text) << path;
      }
    }
  }
  httplib::Headers ranged = browser;
  // Both ends of a byte range are included, so 1000-1999 is 1000 bytes, the same as substr(1000,
  // 1000). The positions count in the file's own bytes; compressing it would make them mean
  // something else.
  ranged.emplace("Range", "bytes=1000-1999");
  auto part = fetch("GET", "/0/notas.txt", ranged);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_FALSE(part->has_header("Content-Encoding"));
  EXPECT_EQ(part->body, text.substr(1000, 1000));
  auto first = fetch("GET", "/0/notas.txt", browser);
  ASSERT_TRUE(first);
  // This copy starts from browser, not from ranged, so the conditional request asks for the whole
  // file and its validator alone decides the 304.
  httplib::Headers again = browser;
  again.emplace("If-None-Match", first->get_header_value("ETag"));
  auto unchanged = fetch("GET", "/0/notas.txt", again);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_FALSE(unchanged->has_header("Content-Encoding"));
}

TEST_F(Compression, BuiltInStylesAreGzippedAndFontsAreNot) {
  const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto css_plain = fetch("GET", "/static/fontawesome/css/all.min.css", {});
  auto css = fetch("GET", "/static/fontawesome/css/all.min.css", browser);
  ASSERT_TRUE(css_plain);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(css->get_header_value("Cache-Control"), css_plain->get_header_value("Cache-Control"));
  EXPECT_EQ(gunzip(css->body), css_plain->body);
  // WOFF2 data is already compressed, so gzip would cost time and gain next to nothing. With a
  // single form to send, there is no Vary either.
  auto font = fetch("GET", "/static/fontawesome/webfonts/fa-solid-900.woff2", browser);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->status, 200);
  EXPECT_FALSE(font->has_header("Content-Encoding"));
  EXPECT_FALSE(font->has_header("Vary"));
}
