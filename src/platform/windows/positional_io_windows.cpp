// Win32 writes with an offset in their OVERLAPPED. On a synchronous handle they also
// move the file pointer: a descriptor written this way is best written only this way.
#include "platform/windows/win32.hpp"

#include <io.h>

#include <algorithm>

#include "platform/positional_io.hpp"

namespace platform {

bool write_at(int fd, std::uint64_t offset, std::string_view data, std::error_code& ec) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, &at)) {
      ec = {static_cast<int>(GetLastError()), std::system_category()};
      return false;
    }
    if (written == 0) {
      ec = std::error_code(ERROR_WRITE_FAULT, std::system_category());
      return false;
    }
    data.remove_prefix(written);
    offset += written;
  }
  return true;
}

}  // namespace platform
