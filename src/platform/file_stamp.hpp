#pragma once
// What tells one state of a file from another without reading it: its identity, size
// and times, as fine as the system keeps them.
#include <filesystem>
#include <optional>

namespace platform {

struct FileStamp {
  unsigned long long device = 0, inode = 0, size = 0;  // identity 0 where the system has none
  long long modified_ns = 0, changed_ns = 0;           // since the epoch
  bool operator==(const FileStamp&) const = default;
};

// nullopt when the file cannot be looked at (missing, no access).
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

}  // namespace platform
