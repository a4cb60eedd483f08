#include "server/zip/deflate_blocks.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/cpu_cores.hpp"

namespace server {

namespace {

// Raw Deflate (no zlib wrapper): the ZIP entry holds the bare stream.
constexpr int RAW_WINDOW_BITS = -15;
constexpr int MEMORY_LEVEL = 8;

// Room for about 60 blocks of 256 KiB: two archives at full speed on 15 cores, and a
// ceiling however many are written at once.
constexpr std::size_t PROCESS_BUDGET = 32u * 1024 * 1024;
// Blocks come back within milliseconds while their archives are read; longer, and the
// holders are waiting for clients that have stopped reading.
constexpr std::chrono::milliseconds PROCESS_PATIENCE{1000};

bool init_stream(z_stream& stream, int level) {
  return deflateInit2(&stream, level, Z_DEFLATED, RAW_WINDOW_BITS, MEMORY_LEVEL,
                      Z_DEFAULT_STRATEGY) == Z_OK;
}

}  // namespace

BlockBudget& BlockBudget::process() {
  static BlockBudget budget(PROCESS_BUDGET, PROCESS_PATIENCE);
  return budget;
}

void BlockBudget::acquire(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  const auto room = [&] { return in_use_ + bytes <= total_ || in_use_ == 0; };
  if (patience_ == FOREVER) {
    room_.wait(lock, room);
  } else {
    room_.wait_for(lock, patience_, room);  // past it, this one block goes over
  }
  --waiting_;
  in_use_ += bytes;
  high_water_ = std::max(high_water_, in_use_);
}

bool BlockBudget::try_acquire(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (waiting_ > 0 || in_use_ + bytes > total_) return false;
  in_use_ += bytes;
  high_water_ = std::max(high_water_, in_use_);
  return true;
}

void BlockBudget::release(std::size_t bytes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    in_use_ -= std::min(bytes, in_use_);
    wake = waiting_ > 0;
  }
  // Waiters may want different sizes: all look.
  if (wake) room_.notify_all();
}

bool BlockBudget::contended() const {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

std::size_t BlockBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t BlockBudget::high_water() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

// The deflating threads of the whole process, one per usable core at most, started as
// work arrives. Blocks are taken in the order they came, whichever archive they are of.
class DeflatePool {
 public:
  static DeflatePool& instance() {
    static DeflatePool pool(platform::usable_cores());
    return pool;
  }

  ~DeflatePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void add(BlockDeflater& owner, std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back({&owner, index});
      ++owner.queued_;
      if (waiting_.size() > idle_ && threads_.size() < limit_) {
        try {
          threads_.emplace_back([this] { work(); });
          return;
        } catch (const std::system_error&) {
          if (threads_.empty()) {  // nobody would ever deflate the block
            waiting_.pop_back();
            --owner.queued_;
            throw;
          }
        }
      }
    }
    work_ready_.notify_one();
  }

  // Drops the owner's blocks not started yet and waits for those being deflated.
  void forget(BlockDeflater& owner) {
    std::unique_lock lock(mutex_);
    owner.queued_ -= static_cast<unsigned>(
        std::erase_if(waiting_, [&](const Task& task) { return task.owner == &owner; }));
    drained_.wait(lock, [&] { return owner.queued_ == 0; });
  }

 private:
  struct Task {
    BlockDeflater* owner;
    std::size_t index;
  };

  explicit DeflatePool(unsigned threads) : limit_(std::max(threads, 1u)) {}

  void work() {
    // One stream per level in use, set up on first need and reset for every block.
    std::array<z_stream, 10> streams{};
    std::array<int, 10> state{};  // 0 not set up, 1 ready, -1 failed
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) break;
      if (waiting_.empty()) {
        ++idle_;
        work_ready_.wait(lock);
        --idle_;
        continue;
      }
      const Task task = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      BlockDeflater& owner = *task.owner;  // alive while its queued_ counts this block
      const int level = owner.level_;
      if (state[level] == 0) state[level] = init_stream(streams[level], level) ? 1 : -1;
      BlockDeflater::deflate_block(&streams[level], state[level] == 1, owner.blocks_[task.index]);
      {
        std::lock_guard owner_lock(owner.mutex_);
        owner.done_[task.index] = true;
      }
      owner.block_done_.notify_one();  // only the archive's writer ever waits for a block
      lock.lock();
      if (--owner.queued_ == 0) drained_.notify_all();
    }
    lock.unlock();
    for (std::size_t level = 0; level < streams.size(); ++level)
      if (state[level] == 1) deflateEnd(&streams[level]);
  }

  const unsigned limit_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable drained_;
  std::deque<Task> waiting_;  // blocks given to no thread yet, oldest first
  unsigned idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

std::size_t BlockDeflater::slot_bytes(std::size_t block_size) {
  const std::size_t size = std::max(block_size, WINDOW);
  return WINDOW + size + compressBound(static_cast<uLong>(size)) + 64;
}

BlockDeflater::BlockDeflater(int level, std::size_t block_size, std::size_t in_flight,
                             BlockBudget& budget)
    : level_(std::clamp(level, 1, 9)),
      block_size_(std::max(block_size, WINDOW)),
      output_capacity_(compressBound(static_cast<uLong>(block_size_)) + 64),
      slot_bytes_(slot_bytes(block_size_)),
      budget_(budget),
      blocks_(std::max<std::size_t>(in_flight, 1)),
      done_(blocks_.size(), false) {}

BlockDeflater::~BlockDeflater() {
  if (pooled_) DeflatePool::instance().forget(*this);
  for (Block& block : blocks_) {
    block.input.reset();
    block.output.reset();
  }
  spare_.clear();
  if (held_ > 0) budget_.release(held_ * slot_bytes_);
  if (own_stream_ && own_stream_ok_) deflateEnd(own_stream_.get());
}

BlockDeflater::Buffers BlockDeflater::allocate() const {
  // Uninitialised: every byte deflated is written first.
  return {std::unique_ptr<unsigned char[]>(new unsigned char[WINDOW + block_size_]),
          std::unique_ptr<unsigned char[]>(new unsigned char[output_capacity_]), output_capacity_};
}

bool BlockDeflater::full() {
  if (count_ == blocks_.size()) return true;
  if (count_ == 0 || !spare_.empty()) return false;
  if (!budget_.try_acquire(slot_bytes_)) return true;
  ++held_;
  spare_.push_back(allocate());
  return false;
}

BlockDeflater::Block& BlockDeflater::next() {
  Block& block = blocks_[(head_ + count_) % blocks_.size()];
  if (spare_.empty()) {
    // Nothing in flight (full() took room otherwise): waiting cannot hold anyone up.
    budget_.acquire(slot_bytes_);
    ++held_;
    spare_.push_back(allocate());
  }
  Buffers& buffers = spare_.back();
  block.input = std::move(buffers.input);
  block.output = std::move(buffers.output);
  block.output_capacity = buffers.output_capacity;
  spare_.pop_back();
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
      own_stream_ok_ = init_stream(*own_stream_, level_);
    }
    deflate_block(own_stream_.get(), own_stream_ok_, block);
    std::lock_guard lock(mutex_);
    done_[index] = true;
    return;
  }
  pooled_ = true;
  DeflatePool::instance().add(*this, index);
}

void BlockDeflater::unget() {
  Block& block = blocks_[(head_ + count_) % blocks_.size()];
  spare_.push_back({std::move(block.input), std::move(block.output), block.output_capacity});
  block.output_capacity = 0;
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
  Block& block = blocks_[head_];
  {
    std::lock_guard lock(mutex_);
    done_[head_] = false;
  }
  Buffers buffers{std::move(block.input), std::move(block.output), block.output_capacity};
  block.output_capacity = 0;
  head_ = (head_ + 1) % blocks_.size();
  --count_;
  if (!budget_.contended()) {
    // Kept: a large archive reuses the same buffers throughout.
    spare_.push_back(std::move(buffers));
    return;
  }
  // Another archive holds nothing and waits: give this room back, and what is kept.
  buffers = {};
  --held_;
  budget_.release(slot_bytes_);
  trim();
}

void BlockDeflater::trim() {
  if (spare_.empty()) return;
  const std::size_t kept = spare_.size();
  spare_.clear();
  held_ -= kept;
  budget_.release(kept * slot_bytes_);
}

void BlockDeflater::deflate_block(z_stream* stream_ptr, bool stream_ok, Block& block) {
  z_stream& stream = *stream_ptr;
  block.ok = false;
  block.output_size = 0;
  block.crc = static_cast<std::uint32_t>(crc32_z(0, block.data(), block.size));
  if (!stream_ok || deflateReset(&stream) != Z_OK) return;
  if (block.dictionary > 0 &&
      deflateSetDictionary(&stream, block.input.get(), static_cast<uInt>(block.dictionary)) != Z_OK)
    return;
  // A flush ends on a byte boundary without ending the stream, so the next block's
  // output can follow it directly; only the file's last block finishes the stream.
  const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  stream.next_in = block.data();
  stream.avail_in = static_cast<uInt>(block.size);
  for (;;) {
    if (block.output_size == block.output_capacity) {
      // Past the bound only if zlib's own estimate fails; grow rather than lose data
      // (the budget does not see it: it never happens in practice).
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
