#pragma once
// The entries of one folder with what a listing shows of each, read the cheapest way
// the OS offers (one relative stat per entry on POSIX, the find data on Windows).
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, no folder
  bool is_dir = false;         // links followed; false when it cannot be told
  std::uint64_t size = 0;      // regular files only; 0 when it cannot be read
  bool hidden = false;         // the OS's hidden attribute (none on POSIX)
  bool is_link = false;        // a symbolic link or a junction, whatever it leads to
};

// Every entry but "." and "..", in the order the file system gives them. An entry
// whose status cannot be read is still listed. ec is set (permission_denied among
// others) when the folder cannot be opened or read to the end.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace platform
