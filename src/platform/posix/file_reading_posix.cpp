/*
 * Opens a file for reading and hands back its descriptor with the size and modification time. Only
 * regular files pass; on success the caller owns the descriptor and gives it to close_file.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_reading.hpp"

namespace platform {

OpenedFile open_for_sending(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  // O_NONBLOCK: a FIFO put where a file was must not hang the worker; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    ec = {errno, std::generic_category()};
    return {};
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so type, size and time belong to the very file that
  // will be read.
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::generic_category()};
    ::close(fd);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                  : std::errc::invalid_argument);
    ::close(fd);
    return {};
  }
  OpenedFile file;
  file.fd = fd;
  file.size = static_cast<std::uint64_t>(st.st_size);
  // 2 s and 5 ns become 2000000005.
  file.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return file;
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
