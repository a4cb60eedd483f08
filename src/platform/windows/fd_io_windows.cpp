// Descriptor I/O on Windows: CRT descriptors, Win32 calls on their handles.
#include "platform/windows/win32.hpp"

#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_io.hpp"

namespace platform {
namespace {

// Call it right after the failed call, before another Win32 call can replace the code.
std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// The handle still belongs to the descriptor, so it must not be closed on its own.
HANDLE os_handle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool write_all(int fd, std::string_view data, std::error_code& ec) {
  HANDLE file = os_handle(fd);
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB; 2.5 GiB needs
    // at least three rounds.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
      ec = last_error();
      return false;
    }
    // A success that wrote nothing would otherwise repeat this loop for ever.
    if (written == 0) {
      ec = std::error_code(ERROR_WRITE_FAULT, std::system_category());
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

// Returns the bytes read, which may be fewer than size, 0 at the end of the file, or -1 with ec
// set.
long long read_some(int fd, char* buffer, std::size_t size, std::error_code& ec) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(os_handle(fd), buffer, chunk, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    ec = last_error();
    return -1;
  }
  return got;
}

long long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                  std::error_code& ec) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  OVERLAPPED at{};
  // The 64-bit offset is split in two halves: 5 GiB gives OffsetHigh 1 and Offset 0x40000000.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(os_handle(fd), buffer, chunk, &got, &at)) {
    // With an OVERLAPPED, reading at or past the end fails with this code, so it is turned into
    // the usual 0.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    ec = last_error();
    return -1;
  }
  return got;
}

bool flush_to_disk(int fd, std::error_code& ec) {
  if (FlushFileBuffers(os_handle(fd))) return true;
  ec = last_error();
  return false;
}

bool close_checked(int fd, std::error_code& ec) {
  if (_close(fd) == 0) return true;
  // _close belongs to the C runtime and reports through errno, not GetLastError.
  ec = std::error_code(errno, std::generic_category());
  return false;
}

std::optional<std::uint64_t> file_size(int fd) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(os_handle(fd), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace platform
