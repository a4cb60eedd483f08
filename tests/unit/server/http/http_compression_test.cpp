// gzip of text answers: which Accept-Encoding headers take it, which answers get it, and
// that what is sent inflates back to the very bytes of the plain answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "gunzip.hpp"
#include "server/http/compression.hpp"

using http::Request;
using http::Response;

namespace {

// Each string becomes a header line of its own, so an empty vector gives a request without
// Accept-Encoding, while {""} gives one whose value is empty.
Request asking(std::vector<std::string> accept_encoding) {
  Request request;
  request.method = "GET";
  for (std::string& value : accept_encoding)
    request.headers.emplace_back("accept-encoding", std::move(value));
  return request;
}

using testing_support::gunzip;

// The loop adds whole lines until there are at least size bytes, and the final cut makes the
// length exact, even through the middle of a line or of a two-byte letter. The running offset
// makes the lines differ, yet the text stays repetitive enough to shrink well.
std::string page_text(std::size_t size) {
  std::string text;
  while (text.size() < size)
    text += "<div class=\"file-item\">ñandú " + std::to_string(text.size()) + "</div>\n";
  text.resize(size);
  return text;
}

}  // namespace

// A refusal or an unreadable weight counts as no, and the wildcard decides only when gzip is not
// named. Thus "*, gzip;q=0" is refused in either order, while "deflate, *;q=0.5" is accepted.
TEST(HttpCompression, AcceptEncodingNegotiation) {
  struct Case {
    // One entry per header line, not per coding: {"br", "gzip"} sends two lines, {"gzip, deflate,
    // br"} sends one.
    std::vector<std::string> headers;
    bool gzip;
  };
  const Case cases[] = {
      {{}, false},  // no header: the plain body
      {{""}, false},
      {{"gzip"}, true},
      {{"gzip, deflate, br"}, true},  // what browsers send
      {{"GZip"}, true},
      {{"x-gzip"}, true},
      {{"br;q=1.0, gzip;q=0.8"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip ; q=0.000"}, false},
      {{"gzip;Q=0"}, false},
      {{"gzip;q=0.001"}, true},
      {{"gzip;q=1.5"}, false},  // not a weight: not taken as a yes
      {{"gzip;q=abc"}, false},
      {{"gzip;level=9"}, true},  // other parameters change nothing
      {{"*"}, true},
      {{"*;q=0"}, false},
      {{"deflate, *;q=0.5"}, true},
      {{"*, gzip;q=0"}, false},  // naming gzip outweighs the wildcard
      {{"gzip;q=0, *"}, false},
      {{"identity"}, false},
      {{"deflate"}, false},
      {{"br"}, false},
      {{"gzipped, xgzip"}, false},
      {{"br", "gzip"}, true},        // two header lines read as one list
      {{"gzip", "gzip;q=0"}, true},  // the best weight given counts
      {{" , ,gzip,"}, true},
  };
  for (const Case& c : cases) {
    // The brackets keep an absent header (nothing printed) apart from an empty one, printed as [].
    std::string shown;
    for (const auto& h : c.headers) shown += "[" + h + "]";
    EXPECT_EQ(http::accepts_gzip(asking(c.headers)), c.gzip) << shown;
  }
}

// Case, outer spaces and parameters are ignored, but the type itself must match to its end:
// "application/jsonx" is refused although it begins like "application/json".
TEST(HttpCompression, CompressibleTypes) {
  const std::pair<const char*, bool> cases[] = {
      {"text/html; charset=utf-8", true},
      {"TEXT/CSS; charset=utf-8", true},
      {"text/plain", true},
      {"application/javascript", true},
      {"application/json", true},
      {"application/manifest+json", true},
      {"image/svg+xml", true},
      {" application/json ; charset=utf-8", true},
      {"font/woff2", false},
      {"image/png", false},
      {"application/zip", false},
      {"application/octet-stream", false},
      {"application/jsonx", false},
      {"", false},
  };
  for (const auto& [type, expected] : cases)
    EXPECT_EQ(http::compressible_type(type), expected) << type;
}

TEST(HttpCompression, GzipInflatesToTheSameBytes) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // The four inputs are an empty body, a single byte, a long repetitive text and noise that
  // deflate cannot shrink, where the packed form is larger than the data.
  for (const std::string& data : {std::string(), std::string("a"), page_text(2000000), noise}) {
    for (int level : {1, 6, 9}) {
      const std::string packed = http::gzip(data, level);
      // This has to be an ASSERT, because the next lines index the first two bytes.
      ASSERT_GE(packed.size(), 18u);  // header and trailer at least
      // These two bytes open a gzip stream; zlib-wrapped or raw deflate data would begin
      // differently.
      EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
      EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
      EXPECT_EQ(gunzip(packed), data) << data.size() << " bytes at level " << level;
    }
  }
  // The round trip alone would also pass if the data were merely stored, so this asks the fastest
  // level to bring 100000 bytes of text below a fifth.
  EXPECT_LT(http::gzip(page_text(100000), 1).size(), 20000u);
}

// Each row departs from a compressible page in one respect, and the browser's request accepts gzip
// throughout, so the answer itself decides the outcome.
TEST(HttpCompression, OnlyTextBodiesInMemoryAreCompressed) {
  const std::string big = page_text(64 * 1024);
  const Request browser = asking({"gzip, deflate, br"});
  struct Case {
    const char* what;
    Response response;
    // In this table vary and compressed agree in each row: an answer that could never be
    // compressed does not depend on Accept-Encoding. The next test holds the rows where the two
    // part.
    bool vary;
    bool compressed;
  };
  auto html = [](std::string body, int status = 200) {
    return Response::html(std::move(body), status);
  };
  auto with = [](Response r, const char* name, const char* value) {
    r.header(name, value);
    return r;
  };
  auto typed = [](std::string body, const char* type) {
    Response r;
    r.body = std::move(body);
    r.header("Content-Type", type);
    return r;
  };
  // The body string stays empty here, since the content would come from the descriptor. The row
  // checks that such an answer gets neither header and that its empty string is left alone.
  Response file_body = typed({}, "text/plain");
  file_body.file = http::FileBody{::open("/dev/null", O_RDONLY | O_CLOEXEC), 0, 0};
  Response produced = typed({}, "text/html; charset=utf-8");
  produced.producer = [](std::uint64_t, char*, std::size_t) -> long long { return 0; };
  // Both carry the same large HTML body as the "page" row, so only the status can be what keeps
  // them plain.
  Response not_modified = html(big, 304);
  Response no_content = html(big, 204);

  // Pushing the rows one by one lets the prepared responses be moved in; an initializer list would
  // have to copy them.
  std::vector<Case> cases;
  cases.push_back({"page", html(big), true, true});
  cases.push_back({"error page with a body", html(big, 404), true, true});
  cases.push_back({"style sheet", typed(big, "text/css; charset=utf-8"), true, true});
  // The threshold is inclusive: a body of exactly MIN_COMPRESSED_BODY bytes is compressed, and one
  // byte less is not.
  cases.push_back(
      {"just at the threshold", html(big.substr(0, http::MIN_COMPRESSED_BODY)), true, true});
  cases.push_back(
      {"below the threshold", html(big.substr(0, http::MIN_COMPRESSED_BODY - 1)), false, false});
  cases.push_back({"font", typed(big, "font/woff2"), false, false});
  cases.push_back({"no type",
                   [&] {
                     Response r;
                     r.body = big;
                     return r;
                   }(),
                   false, false});
  cases.push_back({"file descriptor", std::move(file_body), false, false});
  cases.push_back({"producer", std::move(produced), false, false});
  cases.push_back({"304", std::move(not_modified), false, false});
  cases.push_back({"204", std::move(no_content), false, false});
  cases.push_back({"already encoded", with(html(big), "Content-Encoding", "br"), false, false});
  cases.push_back(
      {"attachment", with(html(big), "Content-Disposition", "attachment"), false, false});
  for (Case& c : cases) {
    // compress_for changes the response in place, so the plain body has to be copied first.
    const std::string before = c.response.body;
    http::compress_for(browser, c.response);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.response.find_header("Vary") != nullptr, c.vary);
    if (c.vary) {
      EXPECT_EQ(*c.response.find_header("Vary"), "Accept-Encoding");
    }
    const std::string* encoding = c.response.find_header("Content-Encoding");
    if (c.compressed) {
      ASSERT_NE(encoding, nullptr);
      EXPECT_EQ(*encoding, "gzip");
      EXPECT_LT(c.response.body.size(), before.size());
      EXPECT_EQ(gunzip(c.response.body), before);
    } else {
      EXPECT_EQ(c.response.body, before);
      // Only the "already encoded" row gets here with a header, and its "br" must survive; the
      // other plain rows must have no Content-Encoding or they would fail on the value.
      if (encoding != nullptr) {
        EXPECT_EQ(*encoding, "br");
      }
    }
  }
}

// These bodies could have been compressed for another client or with other content, so a cache
// must still learn that the answer depends on Accept-Encoding, even though this one goes out
// plain.
TEST(HttpCompression, RefusedOrIncompressibleBodiesStayPlainButStillVary) {
  std::mt19937 random(11);
  // Random bytes do not deflate, and the gzip header and trailer come on top, so the packed form
  // would exceed 4096 bytes and the plain body has to be kept.
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* what;
    std::vector<std::string> accept;
    std::string body;
    // A null pointer means that the answer has no Vary header before the call.
    const char* vary_before;
    const char* vary_after;
  };
  const Case cases[] = {
      {"no Accept-Encoding", {}, page_text(5000), nullptr, "Accept-Encoding"},
      {"gzip refused", {"gzip;q=0, br"}, page_text(5000), nullptr, "Accept-Encoding"},
      {"gzip would grow it", {"gzip"}, noise, nullptr, "Accept-Encoding"},
      {"a Vary of its own", {"identity"}, page_text(5000), "Cookie", "Cookie, Accept-Encoding"},
  };
  for (const Case& c : cases) {
    Response response = Response::html(c.body);
    if (c.vary_before) response.header("Vary", c.vary_before);
    http::compress_for(asking(c.accept), response);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.find_header("Content-Encoding"), nullptr);
    ASSERT_NE(response.find_header("Vary"), nullptr);
    // An existing value is extended, not replaced: "Cookie" becomes "Cookie, Accept-Encoding".
    EXPECT_EQ(*response.find_header("Vary"), c.vary_after);
  }
}
