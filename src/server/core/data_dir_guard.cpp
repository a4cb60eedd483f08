/*
 * Resolves the data directory once, at construction, and compares other resolved paths with it in
 * either direction; real_path_within takes the container first.
 */
#include "server/core/data_dir_guard.hpp"

#include "platform/real_paths.hpp"

namespace server {

namespace fs = std::filesystem;

DataDirGuard::DataDirGuard(const fs::path& data_dir) : real_(platform::real_path(data_dir)) {}

bool DataDirGuard::reaches(const fs::path& path) const {
  return platform::real_path_within(real_, platform::real_path(path));
}

bool DataDirGuard::is_under(const fs::path& path) const {
  return platform::real_path_within(platform::real_path(path), real_);
}

DataDirGuard::Folder::Folder(const DataDirGuard& guard, fs::path folder)
    : guard_(guard), folder_(std::move(folder)), real_folder_(platform::real_path(folder_)) {}

// Only a link needs resolving again; a plain entry lies directly under the folder's already
// resolved path.
bool DataDirGuard::Folder::hides(const fs::path& name, bool is_link) const {
  if (is_link) return guard_.reaches(folder_ / name);
  return platform::real_path_within(guard_.real_, real_folder_ / name);
}

}  // namespace server
