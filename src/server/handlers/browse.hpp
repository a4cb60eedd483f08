#pragma once
// The `index` endpoint: the root listing of the user's shared folders, folder listings
// as the explorer page, and files shown inline or downloaded.
#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::browse {

// GET /
http::Response root(const http::Request& req, Session& session, ServerContext& ctx);

// GET /<subpath>: a folder's page or the file itself; every refusal of the resolution is 404.
http::Response index(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::browse
