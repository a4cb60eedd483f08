#pragma once
// Raw Deflate of files cut into blocks, on worker threads. Each block is primed with
// the 32 KiB of the file before it and ends on a byte boundary, so the blocks of one
// file joined in order are one Deflate stream, nearly as small as a serial one. Blocks
// come back in the order they were handed in, and only a fixed number is ever in
// flight, so memory stays bounded however large the files are.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct z_stream_s;  // zlib's; only deflate_blocks.cpp sees the library

namespace server {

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

  // level 1 to 9; workers at least 1; block_size at least WINDOW; in_flight at least 1.
  BlockDeflater(int level, unsigned workers, std::size_t block_size, std::size_t in_flight);
  ~BlockDeflater();  // waits for the blocks being deflated; the rest are dropped
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  std::size_t block_size() const { return block_size_; }
  std::size_t in_flight() const { return count_; }
  bool full() const { return count_ == blocks_.size(); }

  // The free block to fill next; only when not full().
  Block& next();
  // Hands the block from next() to the workers (or deflates a small one at once).
  void submit();
  // True when the oldest block in flight is deflated; only when in_flight() > 0.
  bool oldest_done();
  // The oldest block in flight, once deflated (waits for it).
  Block& oldest();
  // Frees the oldest block for reuse.
  void release();

 private:
  void work();
  void deflate_block(z_stream_s* stream, bool stream_ok, Block& block);

  const int level_;
  const unsigned workers_;
  const std::size_t block_size_;
  std::vector<Block> blocks_;   // a ring: count_ blocks from head_ are in flight
  std::vector<bool> done_;      // per block, guarded by mutex_
  const std::size_t output_capacity_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::deque<std::size_t> waiting_;  // blocks submitted to no worker yet, oldest first
  unsigned idle_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::vector<std::thread> threads_;  // started as work arrives, up to workers_
  std::unique_ptr<z_stream_s> own_stream_;  // for the blocks deflated in submit()
  bool own_stream_ok_ = false;
};

}  // namespace server
