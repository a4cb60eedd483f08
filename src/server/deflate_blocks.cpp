#include "server/deflate_blocks.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace server {

namespace {

// Raw Deflate (no zlib wrapper): the ZIP entry holds the bare stream.
constexpr int RAW_WINDOW_BITS = -15;
constexpr int MEMORY_LEVEL = 8;

}  // namespace

BlockDeflater::BlockDeflater(int level, unsigned workers, std::size_t block_size,
                             std::size_t in_flight)
    : level_(std::clamp(level, 1, 9)),
      workers_(std::max(workers, 1u)),
      block_size_(std::max(block_size, WINDOW)),
      blocks_(std::max<std::size_t>(in_flight, 1)),
      done_(blocks_.size(), false),
      output_capacity_(compressBound(static_cast<uLong>(block_size_)) + 64) {}

BlockDeflater::~BlockDeflater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  if (own_stream_ && own_stream_ok_) deflateEnd(own_stream_.get());
}

BlockDeflater::Block& BlockDeflater::next() {
  Block& block = blocks_[(head_ + count_) % blocks_.size()];
  // Allocated on first use and uninitialised: a small archive never takes the memory of
  // a large one, and a large one reuses the same buffers throughout.
  if (!block.input) {
    block.input.reset(new unsigned char[WINDOW + block_size_]);
    block.output.reset(new unsigned char[output_capacity_]);
    block.output_capacity = output_capacity_;
  }
  return block;
}

void BlockDeflater::submit() {
  const std::size_t index = (head_ + count_) % blocks_.size();
  ++count_;
  Block& block = blocks_[index];
  if (block.size < INLINE_BELOW) {
    // Waking a worker would cost about as much as the work: do it here, in turn.
    if (!own_stream_) {
      own_stream_ = std::make_unique<z_stream>();
      own_stream_ok_ = deflateInit2(own_stream_.get(), level_, Z_DEFLATED, RAW_WINDOW_BITS,
                                    MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    deflate_block(own_stream_.get(), own_stream_ok_, block);
    std::lock_guard lock(mutex_);
    done_[index] = true;
    return;
  }
  bool start_worker = false;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(index);
    start_worker = waiting_.size() > idle_ && threads_.size() < workers_;
  }
  if (start_worker) {
    try {
      threads_.emplace_back([this] { work(); });
      return;
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;  // nobody would ever deflate the block
    }
  }
  work_ready_.notify_one();
}

bool BlockDeflater::oldest_done() {
  std::lock_guard lock(mutex_);
  return done_[head_];
}

BlockDeflater::Block& BlockDeflater::oldest() {
  std::unique_lock lock(mutex_);
  block_done_.wait(lock, [this] { return done_[head_]; });
  return blocks_[head_];
}

void BlockDeflater::release() {
  {
    std::lock_guard lock(mutex_);
    done_[head_] = false;
  }
  head_ = (head_ + 1) % blocks_.size();
  --count_;
}

void BlockDeflater::work() {
  z_stream stream{};
  const bool stream_ok = deflateInit2(&stream, level_, Z_DEFLATED, RAW_WINDOW_BITS,
                                      MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (!waiting_.empty()) {
      const std::size_t index = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      deflate_block(&stream, stream_ok, blocks_[index]);
      lock.lock();
      done_[index] = true;
      block_done_.notify_one();  // only the writer ever waits for a block
      continue;
    }
    ++idle_;
    work_ready_.wait(lock);
    --idle_;
  }
  lock.unlock();
  if (stream_ok) deflateEnd(&stream);
}

void BlockDeflater::deflate_block(z_stream* stream_ptr, bool stream_ok, Block& block) {
  z_stream& stream = *stream_ptr;
  block.ok = false;
  block.output_size = 0;
  block.crc = static_cast<std::uint32_t>(crc32_z(0, block.data(), block.size));
  if (!stream_ok || deflateReset(&stream) != Z_OK) return;
  if (block.dictionary > 0 &&
      deflateSetDictionary(&stream, block.input.get(), static_cast<uInt>(block.dictionary)) !=
          Z_OK)
    return;
  // A flush ends on a byte boundary without ending the stream, so the next block's
  // output can follow it directly; only the file's last block finishes the stream.
  const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  stream.next_in = block.data();
  stream.avail_in = static_cast<uInt>(block.size);
  for (;;) {
    if (block.output_size == block.output_capacity) {
      // Past the bound only if zlib's own estimate fails; grow rather than lose data.
      const std::size_t bigger = block.output_capacity * 2;
      std::unique_ptr<unsigned char[]> grown(new unsigned char[bigger]);
      std::memcpy(grown.get(), block.output.get(), block.output_size);
      block.output = std::move(grown);
      block.output_capacity = bigger;
    }
    stream.next_out = block.output.get() + block.output_size;
    stream.avail_out = static_cast<uInt>(block.output_capacity - block.output_size);
    const int status = deflate(&stream, flush);
    block.output_size = block.output_capacity - stream.avail_out;
    if (status == Z_STREAM_ERROR || (status == Z_BUF_ERROR && stream.avail_out > 0)) return;
    if (block.last ? status == Z_STREAM_END : stream.avail_out > 0) break;
  }
  block.ok = true;
}

}  // namespace server
