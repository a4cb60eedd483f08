// Descriptor-relative: every call names one entry of a folder already open, so no
// call ever takes a path longer than one name (or than the walk's own stop_at).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/folder_trees.hpp"
#include "platform/folder_trees_listing.hpp"

namespace platform {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool is_dot(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Whether the entry is a folder of its own (a link to one is not).
bool entry_is_folder(int dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  return ::fstatat(dir, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// A listing of the open folder from its start, leaving fd open and its own.
DIR* list_from_start(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return nullptr;
  }
  // The copy shares its position with fd, where an earlier listing may have left it.
  ::rewinddir(listing);
  return listing;
}

struct Level {
  dev_t device;
  ino_t inode;
  std::string name;  // in the folder above
};

bool same(const struct stat& info, const Level& level) {
  return info.st_dev == level.device && info.st_ino == level.inode;
}

// Empties and removes the folder `name` of `parent`. Only the folder being emptied is
// held open, whatever the depth: going up opens ".." and checks that it is the folder
// we came down through, so a tree moved meanwhile stops the walk instead of steering
// it somewhere else.
bool remove_folder(int parent, const std::string& name, const struct stat& seen,
                   std::error_code& ec) {
  int current = ::openat(parent, name.c_str(), FOLDER_FLAGS);
  struct stat info {};
  if (current < 0 || ::fstat(current, &info) != 0) {
    ec = last_error();
    if (current >= 0) ::close(current);
    return false;
  }
  std::vector<Level> levels;
  levels.push_back({info.st_dev, info.st_ino, name});
  if (!same(seen, levels.back())) {
    ::close(current);
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return false;
  }
  auto fail = [&](std::error_code why) {
    ec = why;
    ::close(current);
    return false;
  };
  while (true) {
    DIR* listing = list_from_start(current);
    if (listing == nullptr) return fail(last_error());
    int below = -1;
    std::string below_name;
    std::error_code failed;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (is_dot(entry->d_name)) continue;
      if (!entry_is_folder(current, *entry)) {
        if (::unlinkat(current, entry->d_name, 0) != 0 && errno != ENOENT) {
          failed = last_error();
          break;
        }
        errno = 0;
        continue;
      }
      below = ::openat(current, entry->d_name, FOLDER_FLAGS);
      if (below >= 0) {
        below_name = entry->d_name;
        break;
      }
      if (errno == ENOENT) {  // gone meanwhile
        errno = 0;
        continue;
      }
      failed = last_error();
      break;
    }
    if (!failed && below < 0 && errno != 0) failed = last_error();
    ::closedir(listing);
    if (failed) return fail(failed);
    if (below >= 0) {
      if (::fstat(below, &info) != 0) {
        failed = last_error();
        ::close(below);
        return fail(failed);
      }
      levels.push_back({info.st_dev, info.st_ino, below_name});
      ::close(current);
      current = below;
      continue;
    }
    // Empty now: it goes from the folder above.
    const Level done = levels.back();
    levels.pop_back();
    int above = parent;
    if (!levels.empty()) {
      above = ::openat(current, "..", FOLDER_FLAGS);
      if (above < 0 || ::fstat(above, &info) != 0 || !same(info, levels.back())) {
        failed =
            above < 0 ? last_error() : std::make_error_code(std::errc::device_or_resource_busy);
        if (above >= 0) ::close(above);
        return fail(failed);
      }
    }
    ::close(current);
    current = above;
    if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      failed = last_error();
      if (above != parent) ::close(above);
      ec = failed;
      return false;
    }
    if (levels.empty()) return true;
  }
}

}  // namespace

std::size_t path_limit() {
  return PATH_MAX - 1;  // PATH_MAX counts the terminating zero
}

std::size_t path_length(const std::filesystem::path& path) {
  return path.native().size();
}

bool remove_tree(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string name = path.filename().native();
  const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno == ENOENT) return true;
    ec = last_error();
    return false;
  }
  bool gone = false;
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    gone = errno == ENOENT;
    if (!gone) ec = last_error();
  } else if (!S_ISDIR(info.st_mode)) {
    gone = ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    if (!gone) ec = last_error();
  } else {
    gone = remove_folder(parent, name, info, ec);
  }
  ::close(parent);
  return gone;
}

namespace folder_trees {

bool list_below(const std::filesystem::path& root, const Name& relative,
                const std::function<bool(const Name& name, bool is_folder)>& each,
                std::error_code& ec) {
  ec.clear();
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    ec = last_error();
    return false;
  }
  const int fd = relative.empty() ? top : ::openat(top, relative.c_str(), FOLDER_FLAGS);
  if (fd < 0) {
    ec = last_error();
    ::close(top);
    return false;
  }
  if (fd != top) ::close(top);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ec = last_error();
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_dot(entry->d_name)) continue;
    if (!each(entry->d_name, entry_is_folder(::dirfd(listing), *entry))) break;
    errno = 0;
  }
  if (errno != 0) ec = last_error();
  ::closedir(listing);
  return !ec;
}

}  // namespace folder_trees

}  // namespace platform
