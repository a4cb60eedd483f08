/*
 * Wraps descriptor calls so that interrupted reads and writes are repeated, and other failures
 * come back through ec or, from file_size, as nullopt. ec is set only on failure and not cleared
 * on success, so look at the return value first.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.hpp"

namespace platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

bool write_all(int fd, std::string_view data, std::error_code& ec) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      return false;
    }
    // write may take less than asked: if 4 of 10 bytes went out, the next round sends the other 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

long long read_some(int fd, char* buffer, std::size_t size, std::error_code& ec) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    // 0 means the end of the file, not a failure.
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    ec = last_error();
    return -1;
  }
}

long long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                  std::error_code& ec) {
  for (;;) {
    // pread leaves the descriptor's own position where it was.
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    ec = last_error();
    return -1;
  }
}

bool flush_to_disk(int fd, std::error_code& ec) {
  if (::fdatasync(fd) == 0) return true;
  ec = last_error();
  return false;
}

bool close_checked(int fd, std::error_code& ec) {
  // Not repeated on EINTR: Linux has released the number by then, and another thread may already
  // have it.
  if (::close(fd) == 0) return true;
  ec = last_error();
  return false;
}

std::optional<std::uint64_t> file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace platform
