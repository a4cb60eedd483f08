// The one list of the server's endpoints, read top to bottom. Fixed paths come before
// the catch-all "/<subpath>", so they are never taken for a subpath.
#include "server/route.hpp"

namespace server {

namespace {
// Endpoints whose feature has not landed yet answer as if nothing were there.
http::Response unavailable(const http::Request&, Session&, ServerContext&) {
  return http::Response::error(404);
}
}  // namespace

const std::vector<Route> ROUTES = {
    {"GET|POST", "/login",             "login",          Access::open,      unavailable, Body::form},
    {"GET",      "/logout",            "logout",         Access::signed_in, unavailable},
    {"POST",     "/upload/",           "upload",         Access::signed_in, unavailable},
    {"POST",     "/upload/<subpath>",  "upload",         Access::signed_in, unavailable},
    {"POST",     "/delete/<subpath>",  "delete_file",    Access::signed_in, unavailable},
    {"POST",     "/rename/<subpath>",  "rename_file",    Access::signed_in, unavailable, Body::form},
    {"POST",     "/mkdir/<subpath>",   "create_folder",  Access::signed_in, unavailable, Body::form},
    {"POST",     "/download_batch",    "download_batch", Access::signed_in, unavailable, Body::json},
    {"GET",      "/manifest.json",     "manifest",       Access::open,      unavailable},
    {"GET",      "/sw.js",             "sw",             Access::open,      unavailable},
    {"GET",      "/cloud.ico",         "favicon",        Access::open,      unavailable},
    {"GET",      "/favicon.ico",       "favicon",        Access::open,      unavailable},
    {"GET",      "/apple-touch-icon.png", "apple_icon",  Access::open,      unavailable},
    {"GET",      "/",                  "index",          Access::signed_in, unavailable},
    {"GET",      "/<subpath>",         "index",          Access::signed_in, unavailable},
};

}  // namespace server
