/*
 * Tests and removes the path's own entry, never following a symbolic link to its target.
 * remove_link does not call is_link: unlink takes a plain file too.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/links.hpp"

namespace platform {

bool is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool remove_link(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  if (::unlink(path.c_str()) == 0) return true;
  ec = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace platform
