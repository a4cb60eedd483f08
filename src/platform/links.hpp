#pragma once
// Links to other places: symbolic links everywhere, and junctions on Windows, which
// the standard library there takes for plain folders. Walking or deleting a tree must
// never pass through one, or it would reach outside the folder it was given.
#include <filesystem>
#include <system_error>

namespace platform {

// True for a symbolic link (dangling or not) or a junction; false when nothing is there.
bool is_link(const std::filesystem::path& path);

// Removes the link itself, never what it leads to.
bool remove_link(const std::filesystem::path& path, std::error_code& ec);

}  // namespace platform
