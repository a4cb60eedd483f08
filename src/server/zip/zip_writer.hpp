#pragma once
// A Deflate ZIP archive made as entries are added, either sent on as it is made (its
// bytes taken out piece by piece) or written into a file descriptor. Files are
// deflated in blocks on worker threads (deflate_blocks.hpp) and come out in the order
// they were added. Every entry's CRC and sizes follow its data (a data descriptor), so
// nothing already made is ever rewritten. ZIP64 where sizes, offsets or the number of
// entries need it, names stored and marked as UTF-8, the modification time both as a
// DOS date (which cannot go before 1980) and as an extended timestamp.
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
  // The central directory is held until the end: past this many bytes of it the
  // archive fails. 0 for no limit.
  std::size_t max_directory = 0;
};

class ZipWriter {
 public:
  // Keeps the bytes made for take().
  explicit ZipWriter(const ZipSettings& settings = {});
  // Writes into fd from its first byte on; fd stays the caller's.
  explicit ZipWriter(int fd, const ZipSettings& settings = {});
  ~ZipWriter();  // waits for the blocks being deflated; the rest are dropped
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  enum class Added { ok, unreadable, archive_failed };

  // Adds the whole regular file at path (links followed) under the entry name (UTF-8,
  // "/" between folders), read no further than the size it had when opened; for a
  // writer into a descriptor. unreadable: the file could not be opened, or not read to
  // its end (what was read is in the archive, which stays sound). archive_failed:
  // writing the archive itself failed, possibly while an earlier file was being
  // written, since writing runs behind.
  Added add_file(const std::filesystem::path& path, const std::string& entry_name);

  // The same a step at a time, for an archive sent as it is made. begin_file opens the
  // file, which step() then reads; unreadable when it cannot be opened (nothing of it
  // goes in). Only when no file is being read (step() said idle, left_out or cut_short
  // or none was begun).
  Added begin_file(const std::filesystem::path& path, const std::string& entry_name);
  enum class Progress {
    working,    // bytes may have been made; call again
    left_out,   // the file begun could not be read at all: nothing of it went in
    cut_short,  // a read failed partway: its entry holds only what came before
    idle,       // nothing left to do until another file is begun or the archive finished
    failed,     // the archive cannot go on (error())
  };
  // One piece of work: reads the next block of the file for the workers while there is
  // room for it, or else writes out the oldest block (waiting for it if need be). Waits
  // for the budget only when this archive holds no block.
  Progress step();

  // Writes what is still in flight and the central directory; false when the archive
  // could not be completed.
  bool finish();

  // Moves up to max bytes made so far into buf; their count, 0 when none are ready.
  std::size_t take(char* buf, std::size_t max);
  // finish() succeeded and every byte has been taken.
  bool all_taken() const;

  const std::string& error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace server
