#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/random_name.hpp"
#include "platform/temp_files.hpp"

namespace platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

int open_unique(const std::filesystem::path& dir, std::string_view prefix, int access, mode_t mode,
                std::filesystem::path& created, std::error_code& ec) {
  ec.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = dir / (std::string(prefix) + random_name_suffix());
    const int fd = ::open(candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      created = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  ec = last_error();
  return -1;
}

}  // namespace

int create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                       std::filesystem::path& created, std::error_code& ec) {
  // Like any new file: the umask decides, so an upload looks like the user's other files.
  return open_unique(dir, prefix, O_WRONLY, 0666, created, ec);
}

int create_anonymous_file(const std::filesystem::path& dir, std::error_code& ec, Nameless how) {
  ec.clear();
#ifdef O_TMPFILE
  const int nameless =
      how == Nameless::if_possible ? ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (nameless >= 0) return nameless;
    // Some file systems have no nameless files; a name removed at once does as well.
#endif
  std::filesystem::path created;
  const int fd = open_unique(dir, ".celvara-tmp-", O_RDWR, 0600, created, ec);
  if (fd >= 0) ::unlink(created.c_str());
  return fd;
}

}  // namespace platform
