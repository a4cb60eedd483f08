/*
 * Writes a whole block at a given offset, leaving the descriptor's own position alone; ec is set
 * only on failure.
 */
#include <errno.h>
#include <unistd.h>

#include "platform/positional_io.hpp"

namespace platform {

bool write_at(int fd, std::uint64_t offset, std::string_view data, std::error_code& ec) {
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
      return false;
    }
    // 4 of 10 bytes written at offset 100 leaves 6 for offset 104.
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

}  // namespace platform
