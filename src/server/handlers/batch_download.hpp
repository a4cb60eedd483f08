#pragma once
// Several selected files and folders as one Deflate ZIP archive, sent as it is made:
// nothing of it is kept on disk, and the work goes no further ahead of the client
// than a few blocks, so it ends when the client leaves.
#include <string_view>

#include "server/core/context.hpp"
#include "server/core/session.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::batch_download {

inline constexpr std::string_view ARCHIVE_NAME = "Celvara_Descarga.zip";

// POST /download_batch with {"paths": [subpath, ...]}.
http::Response download_batch(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::batch_download
