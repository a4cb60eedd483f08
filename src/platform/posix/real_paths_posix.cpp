/*
 * Resolves links in whatever part of a path exists, then compares paths by element.
 * real_path_within never touches the disk, so links must be resolved beforehand.
 */
#include "platform/real_paths.hpp"

#include <system_error>

namespace platform {

namespace fs = std::filesystem;

fs::path real_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

bool real_path_within(const fs::path& base, const fs::path& target) {
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // the empty element a trailing separator leaves
    // Whole elements are compared: /a/bc is not within /a/b, but /a/b is.
    if (t == target.end() || *b != *t) return false;
    ++t;
  }
  return true;
}

}  // namespace platform
