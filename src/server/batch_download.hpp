#pragma once
// Several selected files and folders as one Deflate ZIP archive, built in a nameless
// temporary file and sent from there, so no archive is ever held in memory.
#include <string_view>

#include "server/context.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/session.hpp"

namespace server::batch_download {

inline constexpr std::string_view ARCHIVE_NAME = "Celvara_Descarga.zip";
inline constexpr const char* TEST_NAMED_ARCHIVE_FILE = "test_named_archive";

// POST /download_batch with {"paths": [subpath, ...]}.
http::Response download_batch(const http::Request& req, Session& session, ServerContext& ctx);

}  // namespace server::batch_download
