#pragma once
// A rename that never replaces what is already at the new name. Plain rename()
// silently replaces a file on POSIX, which would lose it.
#include <filesystem>
#include <system_error>

namespace platform {

// Renames from to to in one step; fails (file_exists) when something exists at to.
bool rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec);

// Renames a file from to to in one step, replacing a file at to: a reader of to sees
// the old or the new content, never a mix. Fails when to is a folder.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec);

}  // namespace platform
