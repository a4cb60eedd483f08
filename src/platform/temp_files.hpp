#pragma once
// Files that live only while an upload or an archive is being written, handled by
// descriptor (platform/fd_io.hpp) so the HTTP layer and the archive writer can use them.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// A new, empty file in dir named prefix followed by random characters, open for
// writing, with the permissions any new file gets; never replaces anything. -1 with
// ec on failure.
int create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                       std::filesystem::path& created, std::error_code& ec);

// A read-write file in dir, private to the user, that has no name or loses it at once:
// it disappears when its descriptor is closed, also when the process dies. -1 with ec
// on failure.
int create_anonymous_file(const std::filesystem::path& dir, std::error_code& ec);

}  // namespace platform
