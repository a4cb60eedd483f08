/*
 * Lists one folder without descending, resolving each entry against the open descriptor. If
 * reading fails midway, ec is set and the entries gathered so far are still returned.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/folder_listing.hpp"

namespace platform {

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<FolderEntry> entries;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = {errno, std::generic_category()};
    return entries;
  }
  // From here the listing owns fd, and closedir closes it too; only a failed fdopendir leaves it
  // to us.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ec = {errno, std::generic_category()};
    ::close(fd);
    return entries;
  }
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) ec = {errno, std::generic_category()};
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry entry;
    entry.name = d->d_name;
    if (d->d_type == DT_LNK) {
      entry.is_link = true;
    } else if (d->d_type == DT_UNKNOWN) {
      // Some file systems don't report the type, so the entry itself is examined.
      struct stat own {};
      entry.is_link = ::fstatat(::dirfd(dir), d->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(own.st_mode);
    }
    struct stat st {};
    // Relative to the open folder: no walk of the whole path per entry.
    if (::fstatat(::dirfd(dir), d->d_name, &st, 0) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace platform
