#pragma once
// Reading and writing through a descriptor, with every failure reported.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

bool write_all(int fd, std::string_view data, std::error_code& ec);

// Up to size bytes into buffer; 0 at the end of the file, -1 with ec on failure.
long long read_some(int fd, char* buffer, std::size_t size, std::error_code& ec);

// Up to size bytes from the file's offset, leaving its position alone; 0 past the end.
long long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                  std::error_code& ec);

// Asks the system to put the file's data on the disk, e.g. before it is renamed into place.
bool flush_to_disk(int fd, std::error_code& ec);

// Closes the descriptor; a delayed write error shows here.
bool close_checked(int fd, std::error_code& ec);

std::optional<std::uint64_t> file_size(int fd);

}  // namespace platform
