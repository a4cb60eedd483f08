#pragma once
// Raw Deflate of files cut into blocks, on worker threads. Each block is primed with
// the 32 KiB of the file before it and ends on a byte boundary, so the blocks of one
// file joined in order are one Deflate stream, nearly as small as a serial one. Blocks
// come back in the order they were handed in. Memory stays bounded however large the
// files are and however many archives are written at once: the workers are one pool
// for the whole process, and every block's buffers count against a shared budget.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct z_stream_s;  // zlib's; only deflate_blocks.cpp sees the library

namespace server {

// What the blocks of all archives together may take, in bytes. An archive holding no
// block waits for room; one that holds some only tries for more and otherwise writes
// out its oldest first. So every archive goes on, and none waits on another. An archive
// whose client stops reading holds its blocks until it is read again or dropped: after
// `patience` an archive holding none gets one block anyway, so those can hold up the
// others no longer than that, and the most ever taken is the budget and one block for
// each archive being written.
class BlockBudget {
 public:
  static constexpr std::chrono::milliseconds FOREVER = std::chrono::milliseconds::max();
  explicit BlockBudget(std::size_t bytes, std::chrono::milliseconds patience = FOREVER)
      : total_(bytes), patience_(patience) {}
  BlockBudget(const BlockBudget&) = delete;
  BlockBudget& operator=(const BlockBudget&) = delete;

  // The one every archive shares unless given another.
  static BlockBudget& process();

  // Waits for room, no longer than the patience. A block larger than the whole budget
  // goes through alone, rather than never.
  void acquire(std::size_t bytes);
  // Room now or false; false too while someone waits, so those holding none go first.
  bool try_acquire(std::size_t bytes);
  void release(std::size_t bytes);
  // Someone is waiting: blocks written out are given back rather than kept for reuse.
  bool contended() const;

  std::size_t total() const { return total_; }
  std::size_t in_use() const;
  std::size_t high_water() const;  // the most ever in use at once

 private:
  const std::size_t total_;
  const std::chrono::milliseconds patience_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t in_use_ = 0;
  std::size_t high_water_ = 0;
  unsigned waiting_ = 0;
};

class BlockDeflater {
 public:
  // How far back Deflate looks: the dictionary a block is primed with.
  static constexpr std::size_t WINDOW = 32 * 1024;
  // Blocks smaller than this are deflated by the thread that submits them.
  static constexpr std::size_t INLINE_BELOW = 4 * 1024;

  struct Block {
    // Filled by the caller: `dictionary` bytes of what came before, then `size` bytes.
    std::unique_ptr<unsigned char[]> input;
    std::size_t dictionary = 0;
    std::size_t size = 0;
    bool last = false;  // the file ends here: the stream is finished, not just flushed

    // Filled once deflated, by a worker or by submit() itself.
    std::unique_ptr<unsigned char[]> output;
    std::size_t output_capacity = 0;
    std::size_t output_size = 0;
    std::uint32_t crc = 0;  // CRC-32 of the block's own bytes
    bool ok = false;

    unsigned char* data() { return input.get() + dictionary; }
  };

  // What one block's buffers take from the budget.
  static std::size_t slot_bytes(std::size_t block_size);

  // level 1 to 9; block_size at least WINDOW; in_flight at least 1. The budget must
  // outlive the deflater.
  BlockDeflater(int level, std::size_t block_size, std::size_t in_flight,
                BlockBudget& budget = BlockBudget::process());
  ~BlockDeflater();  // waits for the blocks being deflated; the rest are dropped
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  std::size_t block_size() const { return block_size_; }
  std::size_t in_flight() const { return count_; }
  // No room for another block until the oldest is written out: the ring is full, or
  // blocks are in flight and the budget has none to spare. May take a block's room
  // from the budget for next().
  bool full();

  // The free block to fill next; only when not full(). With nothing in flight and
  // nothing kept, waits for room in the budget.
  Block& next();
  // Hands the block from next() to the workers (or deflates a small one at once).
  void submit();
  // Takes back the block from next() unsubmitted: its buffers are kept for reuse.
  void unget();
  // True when the oldest block in flight is deflated; only when in_flight() > 0.
  bool oldest_done();
  // The oldest block in flight, once deflated (waits for it).
  Block& oldest();
  // Frees the oldest block for reuse, or gives its room back if others wait.
  void release();
  // Gives back the room of the blocks kept for reuse.
  void trim();

 private:
  friend class DeflatePool;
  struct Buffers {
    std::unique_ptr<unsigned char[]> input;
    std::unique_ptr<unsigned char[]> output;
    std::size_t output_capacity = 0;
  };
  Buffers allocate() const;
  static void deflate_block(z_stream_s* stream, bool stream_ok, Block& block);

  const int level_;
  const std::size_t block_size_;
  const std::size_t output_capacity_;
  const std::size_t slot_bytes_;
  BlockBudget& budget_;
  std::vector<Block> blocks_;  // a ring: count_ blocks from head_ are in flight
  std::vector<bool> done_;     // per block, guarded by mutex_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::vector<Buffers> spare_;  // buffers of blocks written out, kept for reuse
  std::size_t held_ = 0;        // blocks' room taken from the budget: in flight + spare_
  std::mutex mutex_;
  std::condition_variable block_done_;
  unsigned queued_ = 0;  // blocks in the pool's queue or being deflated; the pool's lock
  bool pooled_ = false;  // some block went to the pool
  std::unique_ptr<z_stream_s> own_stream_;  // for the blocks deflated in submit()
  bool own_stream_ok_ = false;
};

}  // namespace server
