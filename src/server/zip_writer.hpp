#pragma once
// A Deflate ZIP archive written into a file descriptor as entries are added. Files are
// deflated in blocks on worker threads (deflate_blocks.hpp) and written to the archive
// in the order they were added. ZIP64 where sizes or offsets need it, names stored and
// marked as UTF-8, the modification time both as a DOS date (which cannot go before
// 1980) and as an extended timestamp.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace server {

class BlockBudget;

struct ZipSettings {
  int level = 1;  // 1 (fastest) to 9 (smallest)
  // How many of the process's deflating threads one archive keeps busy (its blocks in
  // flight are twice this); 0 for one per usable core.
  unsigned workers = 0;
  std::size_t block_size = 256 * 1024;  // the pieces a file is cut into for the workers
  // What the blocks in flight of all archives may take; null for the process's own.
  // Must outlive the writer.
  BlockBudget* budget = nullptr;
};

class ZipWriter {
 public:
  // Writes into fd from its first byte on; fd stays the caller's.
  explicit ZipWriter(int fd, const ZipSettings& settings = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  enum class Added { ok, unreadable, archive_failed };

  // Adds the regular file at path (links followed) under the entry name (UTF-8, "/"
  // between folders), read no further than the size it had when opened. unreadable:
  // the file could not be opened or read to its end; what was read of it is in the
  // archive, which stays sound. archive_failed: writing the archive itself failed,
  // possibly while an earlier file was being written, since writing runs behind.
  Added add_file(const std::filesystem::path& path, const std::string& entry_name);

  // Writes what is still in flight and the central directory; false when the archive
  // could not be completed.
  bool finish();

  const std::string& error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace server
