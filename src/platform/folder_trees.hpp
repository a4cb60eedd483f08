#pragma once
// Whole folder trees, walked from their top by handle rather than by full path: a tree
// whose upper folders were renamed to long names can hold paths past what the system's
// ordinary file calls take, and must still be removable and measurable.
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace platform {

// The longest path the system's ordinary file calls take, and a path's length, both in
// the system's own units (bytes on POSIX, UTF-16 units on Windows).
std::size_t path_limit();
std::size_t path_length(const std::filesystem::path& path);

// Removes the file, the link (never what it leads to) or the folder with everything in
// it that path names; nothing below path needs to fit path_limit. Stops at the first
// item that cannot be removed. True when it is gone, also when nothing was there.
bool remove_tree(const std::filesystem::path& path, std::error_code& ec);

struct DeepestPath {
  std::size_t length = 0;  // the longest path below the folder, relative to it
  bool whole = true;       // false: stopped at max_entries before seeing everything
};

// Walks the folder (links are not followed; a folder that cannot be read counts as
// empty) until it has seen everything, a relative path of stop_at or more, or
// max_entries entries; it holds the names of the folders it saw (a few MiB at most),
// and no path it opens relative to the folder is longer than stop_at. ec when the folder itself
// cannot be read.
DeepestPath deepest_path(const std::filesystem::path& folder, std::size_t stop_at,
                         std::size_t max_entries, std::error_code& ec);

}  // namespace platform
