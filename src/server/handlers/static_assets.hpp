#pragma once
// /static/<subpath>: the pages' fonts and icons, compiled into the executable so they
// show the same on a home network with no internet. Open to everyone, like the page
// that links them.
#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::static_assets {

http::Response serve(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::static_assets
