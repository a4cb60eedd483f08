#pragma once
// Opening a file for sending: a descriptor the HTTP layer can stream from, with the
// size and modification time read from that same descriptor (no race with a rename).
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform {

struct OpenedFile {
  int fd = -1;  // owned by the caller, who closes it (or hands it on)
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch
};

// Opens a regular file read-only, not inherited by child processes. ec is
// no_such_file_or_directory, permission_denied, or is_a_directory / invalid_argument
// for something that is not a regular file; fd stays -1 then.
OpenedFile open_for_sending(const std::filesystem::path& path, std::error_code& ec);

void close_file(int fd);

}  // namespace platform
