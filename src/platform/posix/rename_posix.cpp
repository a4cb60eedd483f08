// renameat2 with RENAME_NOREPLACE checks and renames in one step in the kernel.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/rename.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {
namespace {

int renameat2_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// For file systems without RENAME_NOREPLACE: link() refuses an existing name atomically
// for files; a folder can only be checked first, and rename() never replaces a
// non-empty folder or a file with a folder anyway.
int fallback_noreplace(const char* from, const char* to) {
  struct stat info {};
  if (::lstat(from, &info) != 0) return -1;
  if (!S_ISDIR(info.st_mode)) {
    if (::link(from, to) != 0) return -1;
    if (::unlink(from) != 0) {
      const int saved = errno;
      ::unlink(to);
      errno = saved;
      return -1;
    }
    return 0;
  }
  struct stat existing {};
  if (::lstat(to, &existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

}  // namespace

bool rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
  ec.clear();
  int result = renameat2_noreplace(from.c_str(), to.c_str());
  // EINVAL also means "folder into itself"; the fallback then fails the same way.
  if (result != 0 && (errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
    result = fallback_noreplace(from.c_str(), to.c_str());
  if (result == 0) return true;
  ec = std::error_code(errno, std::generic_category());
  return false;
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
  ec.clear();
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  ec = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace platform
