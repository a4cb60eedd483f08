#pragma once
// Changing a shared folder from the web: upload, delete, rename and new folder, each
// only where the shared folder allows uploads, each answering JSON.
#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/http_server.hpp"

namespace server::file_ops {

inline constexpr const char* TEST_PAUSE_BEFORE_RENAME_FILE = "test_pause_before_rename";

// POST /upload/<subpath>: parts named `file` are streamed to disk as they arrive.
http::Handling upload(const http::Request& req, Session& session, ServerContext& ctx);
// POST /upload/: the root listing holds no files, so nothing is ever stored there.
http::Response upload_to_root(const http::Request& req, Session& session, ServerContext& ctx);

http::Response delete_file(const http::Request& req, Session& session, ServerContext& ctx);
http::Response rename_file(const http::Request& req, Session& session, ServerContext& ctx);
http::Response create_folder(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::file_ops
