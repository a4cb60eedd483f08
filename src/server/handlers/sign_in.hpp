#pragma once
// Sign-in and sign-out of web users, with the lockout that stops password guessing.
#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::sign_in {

// GET: the sign-in page. POST: checks username and password against the settings.
http::Response login(const http::Request& req, Session& session, ServerContext& ctx);

// Removes logged_in only; username and session_id stay until the next sign-in.
http::Response logout(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::sign_in
