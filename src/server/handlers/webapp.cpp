#include "server/handlers/webapp.hpp"

#include <nlohmann/json.hpp>

#include "app_icons.hpp"
#include "server/files/file_response.hpp"

namespace server::webapp {

namespace {

// Installed, it takes over at once; every request simply goes to the network, so it
// changes nothing in how the pages load and a stopped server fails as it would without it.
// Uploads and other non-GET requests are left to the browser untouched: passed through
// the worker they lose their upload progress events.
constexpr std::string_view SERVICE_WORKER = R"(self.addEventListener('install', function () {
  self.skipWaiting();
});

self.addEventListener('activate', function (event) {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', function (event) {
  if (event.request.method !== 'GET') return;
  event.respondWith(fetch(event.request));
});
)";

}  // namespace

std::string manifest_json() {
  nlohmann::ordered_json manifest = {
      {"name", "Celvara"},
      {"short_name", "Celvara"},
      {"description", "Explorador y Almacenamiento de Archivos Personal"},
      {"start_url", "/"},
      {"display", "standalone"},
      {"background_color", "#0f172a"},
      {"theme_color", "#6366f1"},
      // Browsers install an app only with a square PNG of 144 pixels or more.
      {"icons",
       {{{"src", "/cloud.ico"}, {"sizes", "64x64 32x32 24x24 16x16"}, {"type", "image/x-icon"}},
        {{"src", "/apple-touch-icon.png"}, {"sizes", "180x180"}, {"type", "image/png"}},
        {{"src", "/icon-192.png"}, {"sizes", "192x192"}, {"type", "image/png"}},
        {{"src", "/icon-512.png"}, {"sizes", "512x512"}, {"type", "image/png"}}}},
  };
  return manifest.dump(2, ' ', false);
}

http::Response manifest(const http::Request&, Session&, ServerContext&) {
  http::Response response = http::Response::json_text(manifest_json());
  response.header("Cache-Control", "public, max-age=3600");
  return response;
}

http::Response sw(const http::Request&, Session&, ServerContext&) {
  http::Response response;
  response.body = std::string(SERVICE_WORKER);
  response.header("Content-Type", "application/javascript");
  // Always asked afresh, so a new worker takes over at the next page load.
  response.header("Cache-Control", "no-cache");
  return response;
}

http::Response favicon(const http::Request& req, Session&, ServerContext&) {
  FileReplyOptions options;
  options.file_name = ICON_FILE;
  options.content_type = "image/x-icon";
  options.disposition = false;
  options.cache_control = "public, max-age=3600";
  return file_response(req, ICON_FILE, options);
}

http::Response app_icon(const http::Request& req, Session&, ServerContext&) {
  // Compiled in, by the route's own path: /icon-192.png is icon-192.png.
  auto bytes = app_icons::find(std::string_view(req.path).substr(1));
  if (!bytes) return http::Response::error(404);
  http::Response response;
  response.body = std::string(*bytes);
  response.header("Content-Type", "image/png");
  response.header("Cache-Control", "public, max-age=3600");
  return response;
}

}  // namespace server::webapp
