/*
 * Holds a folder open and creates, looks up, renames and removes entries relative to that
 * descriptor, so the work stays in the same folder even if its path is renamed meanwhile. The
 * handle owns the descriptor and closes it when destroyed.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_handle.hpp"
#include "platform/random_name.hpp"

namespace platform {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::unique_ptr<FolderHandle> FolderHandle::open(const std::filesystem::path& folder,
                                                 std::error_code& ec) {
  ec.clear();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = last_error();
    return nullptr;
  }
  std::unique_ptr<FolderHandle> held(new FolderHandle);
  held->path_ = folder;
  held->handle_ = fd;
  return held;
}

FolderHandle::~FolderHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// On success the caller owns the returned descriptor and name holds the entry's full name; on
// failure name is left alone.
int FolderHandle::create_unique(std::string_view prefix, std::string& name, std::error_code& ec) {
  ec.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(prefix) + random_name_suffix();
    // Like any new file: the umask decides, so an upload looks like the user's other files.
    const int fd = ::openat(static_cast<int>(handle_), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    // Only a taken name is worth another suffix. After 100 taken names the loop ends with errno
    // still EEXIST, which is what ec then reports.
    if (errno != EEXIST) break;
  }
  ec = last_error();
  return -1;
}

bool FolderHandle::has(const std::string& name) const {
  struct stat info {};
  // Looks at the entry itself, so a dangling link counts as present.
  return ::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderHandle::rename_replacing(const std::string& from, const std::string& to,
                                    std::error_code& ec) {
  ec.clear();
  const int dir = static_cast<int>(handle_);
  // Replaces an existing target in one step; there is no moment without a file under that name.
  if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return true;
  ec = last_error();
  return false;
}

bool FolderHandle::remove(const std::string& name, std::error_code& ec) {
  ec.clear();
  // An entry already gone counts as removed. Flag 0 means folders are refused.
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0 || errno == ENOENT) return true;
  ec = last_error();
  return false;
}

}  // namespace platform
