// The installable-web-app assets: open to everyone, fixed content.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "server_process.hpp"

using testing_support::ServerProcess;

namespace {

class WebApp : public ::testing::Test {
 protected:
  void SetUp() override {
    server.write_config({{"users", nlohmann::json::array()}});
    std::ofstream(server.dir() / "cloud.ico", std::ios::binary) << icon;
    ASSERT_TRUE(server.start()) << server.output();
  }
  ServerProcess server;
  const std::string icon = std::string("\0\0\1\0\1\0icono", 11);
};

}  // namespace

TEST_F(WebApp, ManifestDescribesTheApp) {
  auto res = server.client().Get("/manifest.json");  // no session
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto manifest = nlohmann::ordered_json::parse(res->body);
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
        {{"src", "/apple-touch-icon.png"}, {"sizes", "180x180"}, {"type", "image/x-icon"}}}}};
  EXPECT_EQ(manifest, expected);
}

TEST_F(WebApp, ServiceWorkerTakesOverAndOnlyFetches) {
  auto res = server.client().Get("/sw.js");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/javascript");
  for (const char* piece : {"skipWaiting()", "clients.claim()", "respondWith(fetch(event.request))"})
    EXPECT_NE(res->body.find(piece), std::string::npos) << piece;
  EXPECT_EQ(res->body.find("caches"), std::string::npos);  // nothing is cached
}

TEST_F(WebApp, IconRoutesSendCloudIcoFromTheProgramFolder) {
  for (const char* path : {"/cloud.ico", "/favicon.ico", "/apple-touch-icon.png"}) {
    auto res = server.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/x-icon") << path;
    EXPECT_EQ(res->body, icon) << path;
    EXPECT_FALSE(res->has_header("Content-Disposition")) << path;
  }
  std::filesystem::remove(server.dir() / "cloud.ico");
  for (const char* path : {"/cloud.ico", "/favicon.ico", "/apple-touch-icon.png"}) {
    auto res = server.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}
