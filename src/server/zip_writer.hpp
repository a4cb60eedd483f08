#pragma once
// A Deflate ZIP archive written into a file descriptor as entries are added: ZIP64
// where sizes or offsets need it, names stored and marked as UTF-8.
#include <cstdint>
#include <filesystem>
#include <string>

struct archive;  // libarchive's handle; only zip_writer.cpp sees the library

namespace server {

class ZipWriter {
 public:
  // Writes into fd, which stays the caller's; level 1 (fastest) to 9 (smallest).
  ZipWriter(int fd, int level);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  enum class Added { ok, unreadable, archive_failed };

  // Adds the regular file at path (links followed) under the entry name (UTF-8, "/"
  // between folders). unreadable: the file could not be opened or read, and the
  // archive is still sound; archive_failed: writing the archive itself failed.
  Added add_file(const std::filesystem::path& path, const std::string& entry_name);

  // Writes the central directory; false when the archive could not be completed.
  bool finish();

  const std::string& error() const { return error_; }

 private:
  archive* archive_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

}  // namespace server
