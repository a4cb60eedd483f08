// The installable-web-app assets: open to everyone, fixed content.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "server_test.hpp"

using testing_support::ServerProcess;

namespace {

// Starts a server with no users and a known cloud.ico, then requests the web-app assets without a
// session cookie and checks status, type and content. SetUp writes the configuration and the icon
// before the start and runs anew for each test, so one test may delete the icon without harm to
// the next. The manifest is first compared with a literal copy, then used as the list of icons
// whose real pixel size png_size reads from the bytes.
class WebApp : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    server.write_config({{"users", nlohmann::json::array()}});
    std::ofstream(server.dir() / "cloud.ico", std::ios::binary) << icon;
    ASSERT_TRUE(server.start()) << server.output();
  }
  // The length is given because the bytes begin with a null, where a plain C string would end: 6
  // header bytes and the 5 of "icono" make 11.
  const std::string icon = std::string("\0\0\1\0\1\0icono", 11);
};

}  // namespace

TEST_F(WebApp, ManifestDescribesTheApp) {
  auto res = server.client().Get("/manifest.json");  // no session
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto manifest = nlohmann::ordered_json::parse(res->body);
  // ordered_json compares objects in key order, so a key that moves in the manifest fails the test
  // just as a changed value does.
  const nlohmann::ordered_json expected = {
      {"name", "Celvara"},
      {"short_name", "Celvara"},
      {"description", "Explorador y Almacenamiento de Archivos Personal"},
      {"start_url", "/"},
      {"display", "standalone"},
      {"background_color", "#0f172a"},
      {"theme_color", "#6366f1"},
      {"icons",
       {{{"src", "/cloud.ico"}, {"sizes", "64x64 32x32 24x24 16x16"}, {"type", "image/x-icon"}},
        {{"src", "/apple-touch-icon.png"}, {"sizes", "180x180"}, {"type", "image/png"}},
        {{"src", "/icon-192.png"}, {"sizes", "192x192"}, {"type", "image/png"}},
        {{"src", "/icon-512.png"}, {"sizes", "512x512"}, {"type", "image/png"}}}}};
  EXPECT_EQ(manifest, expected);
}

namespace {

// Width and height from a PNG's IHDR chunk, or {0, 0} when the bytes are not a PNG.
std::pair<unsigned, unsigned> png_size(const std::string& bytes) {
  // The size check comes first because the reads below reach byte 23: 8 of signature, 4 of chunk
  // length, 4 of chunk type, then width at 16 and height at 20.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto number = [&](std::size_t at) {
    unsigned value = 0;
    // Big-endian: the bytes 00 00 00 C0 give 192. Without the cast to unsigned char, C0 could be
    // extended as a negative number and fill the upper bits.
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {number(16), number(20)};
}

}  // namespace

TEST_F(WebApp, EveryPngIconIsAPngOfItsDeclaredSize) {
  auto manifest = nlohmann::json::parse(server.client().Get("/manifest.json")->body);
  int installable = 0;  // square PNGs of 144 pixels or more, which browsers install from
  for (const auto& icon : manifest["icons"]) {
    // The .ico entry lists several sizes in one string, so it could not equal a single width and
    // height.
    if (icon["type"] != "image/png") continue;
    const std::string src = icon["src"];
    auto res = server.client().Get(src);  // no session
    ASSERT_TRUE(res) << src;
    ASSERT_EQ(res->status, 200) << src;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << src;
    auto [width, height] = png_size(res->body);
    // Bytes that are not a PNG give "0x0" and fail here too.
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), icon["sizes"]) << src;
    if (width == height && width >= 144) ++installable;
  }
  EXPECT_GE(installable, 2);
  // The touch icon is linked by the pages themselves, not only by the manifest.
  auto touch = server.client().Get("/apple-touch-icon.png");
  ASSERT_TRUE(touch);
  EXPECT_EQ(png_size(touch->body), (std::pair<unsigned, unsigned>{180, 180}));
}

TEST_F(WebApp, ServiceWorkerTakesOverAndOnlyFetches) {
  auto res = server.client().Get("/sw.js");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/javascript");
  for (const char* piece :
       {"skipWaiting()", "clients.claim()", "respondWith(fetch(event.request))"})
    EXPECT_NE(res->body.find(piece), std::string::npos) << piece;
  // A plain text search, so even a comment in the script that mentions the word fails.
  EXPECT_EQ(res->body.find("caches"), std::string::npos);  // nothing is cached
}

TEST_F(WebApp, IconRoutesSendCloudIcoFromTheProgramFolder) {
  for (const char* path : {"/cloud.ico", "/favicon.ico"}) {
    auto res = server.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/x-icon") << path;
    EXPECT_EQ(res->body, icon) << path;
    EXPECT_FALSE(res->has_header("Content-Disposition")) << path;
  }
  // Removed while the server runs: the 404 below requires it to notice, not to go on sending bytes
  // it read earlier.
  std::filesystem::remove(server.dir() / "cloud.ico");
  for (const char* path : {"/cloud.ico", "/favicon.ico"}) {
    auto res = server.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
  // The PNG icons are compiled in: they do not depend on the file.
  for (const char* path : {"/apple-touch-icon.png", "/icon-192.png", "/icon-512.png"}) {
    auto res = server.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
}
