// The one list of the server's endpoints, read top to bottom. Fixed paths come before
// the catch-all "/<subpath>", so they are never taken for a subpath.
#include "server/handlers/batch_download.hpp"
#include "server/handlers/browse.hpp"
#include "server/handlers/file_ops.hpp"
#include "server/handlers/robots.hpp"
#include "server/handlers/sign_in.hpp"
#include "server/handlers/static_assets.hpp"
#include "server/handlers/webapp.hpp"
#include "server/route.hpp"

namespace server {

// Order matters between rows that share a method. The last row takes any GET path longer than "/",
// so a GET row added below it would never be reached. A path asked for with another method is not
// refused by its own row: GET "/delete/a" passes over the POST row and ends in the last one with
// the subpath "delete/a", while a POST that fits no row gets no match. "/" and "/upload/" need
// rows of their own because a "<subpath>" pattern wants at least one character. The multipart row
// has a null handler and gives its function in the stream field instead.
const std::vector<Route> ROUTES = {
    {"GET|POST", "/login", "login", Access::open, sign_in::login, Body::form},
    {"GET", "/logout", "logout", Access::signed_in, sign_in::logout},
    {"POST", "/upload/", "upload", Access::signed_in, file_ops::upload_to_root},
    {"POST", "/upload/<subpath>", "upload", Access::signed_in, nullptr, Body::multipart,
     file_ops::upload},
    {"POST", "/delete/<subpath>", "delete_file", Access::signed_in, file_ops::delete_file},
    {"POST", "/rename/<subpath>", "rename_file", Access::signed_in, file_ops::rename_file,
     Body::form},
    {"POST", "/mkdir/<subpath>", "create_folder", Access::signed_in, file_ops::create_folder,
     Body::form},
    {"POST", "/download_batch", "download_batch", Access::signed_in, batch_download::download_batch,
     Body::json},
    {"GET", "/manifest.json", "manifest", Access::open, webapp::manifest},
    {"GET", "/sw.js", "sw", Access::open, webapp::sw},
    {"GET", "/cloud.ico", "favicon", Access::open, webapp::favicon},
    {"GET", "/favicon.ico", "favicon", Access::open, webapp::favicon},
    {"GET", "/apple-touch-icon.png", "apple_icon", Access::open, webapp::app_icon},
    {"GET", "/icon-192.png", "app_icon", Access::open, webapp::app_icon},
    {"GET", "/icon-512.png", "app_icon", Access::open, webapp::app_icon},
    {"GET", "/robots.txt", "robots", Access::open, robots::robots_txt},
    {"GET", "/static/<subpath>", "static", Access::open, static_assets::serve},
    {"GET", "/", "index", Access::signed_in, browse::root},
    {"GET", "/<subpath>", "index", Access::signed_in, browse::index},
};

}  // namespace server
