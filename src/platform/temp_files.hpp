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

// Where the system can make a file with no name at all (O_TMPFILE); `named_only` takes
// the way every file system has, a name removed at once, as the others must.
enum class Nameless { if_possible, named_only };

// A read-write file in dir, private to the user, that has no name or loses it at once:
// it disappears when its descriptor is closed, also when the process dies. -1 with ec
// on failure.
int create_anonymous_file(const std::filesystem::path& dir, std::error_code& ec,
                          Nameless how = Nameless::if_possible);

}  // namespace platform
