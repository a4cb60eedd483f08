#pragma once
// File primitives whose safe form differs between operating systems.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Whole content of a regular file; nullopt when it cannot be read, is not a regular
// file or is larger than max_bytes.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t max_bytes = SIZE_MAX);

// Creates the directory and its missing parents; the last one private to the user (0700 on POSIX).
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec);

// Writes the data to a temporary file in the same folder, flushes it to disk and
// renames it over the target, so a reader sees the old or the new content, never a
// partial one. The file is private to the user (0600 on POSIX). The temporary is
// named ".<name>.tmp-<writer's process id>-<unique part>".
bool write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::error_code& ec);

// The writer's process id when name is one of write_file_atomic's temporaries.
std::optional<std::int64_t> atomic_temp_writer(std::string_view name);
// The writer's run id (platform/run_id.hpp), where the temporary carries one.
std::optional<std::string> atomic_temp_run(std::string_view name);

// Removes from dir (not below) the temporaries of write_file_atomic whose writer no
// longer runs: it died between writing and renaming, so nobody will ever rename them.
// Those of a running process, this one included, are left alone, since their
// rename may come at any moment; an earlier run with this process's id is not this
// one. Returns how many went.
std::size_t remove_stale_atomic_temps(const std::filesystem::path& dir);

}  // namespace platform
