#pragma once
// Writing at a given offset of a descriptor, so a header written earlier can be
// completed once what follows it is known. Whether the descriptor's own position
// moves differs between systems: a descriptor written this way is written only so.
#include <cstdint>
#include <string_view>
#include <system_error>

namespace platform {

// All of data at offset; false with ec on failure.
bool write_at(int fd, std::uint64_t offset, std::string_view data, std::error_code& ec);

}  // namespace platform
