/*
 * Gathers an upload's small pieces in pooled memory and writes them to its descriptor in larger
 * runs. Bytes enter through append, which copies them while they fit and otherwise writes out,
 * tries to grow the buffer and gathers or writes the new piece. The pool counts the memory against
 * one limit, and its sweeper writes out and frees buffers that have not filled in time. Owner and
 * sweeper share a State under its own lock, taken before the pool's lock and never while holding
 * it. A descriptor must be attached before append, and detach writes the remainder.
 */
#include "server/files/upload_buffers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/page_memory.hpp"

namespace server {

namespace {

std::int64_t ticks(std::chrono::steady_clock::time_point at) {
  return at.time_since_epoch().count();
}

std::int64_t now_ticks() {
  return ticks(std::chrono::steady_clock::now());
}

}  // namespace

// Shared ownership lets a sweep finish with a state, lock included, after its UploadBuffer is
// destroyed.
struct UploadBuffer::State {
  std::mutex lock;
  char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;
  int fd = -1;
  std::error_code error;  // a write failed: the upload cannot be whole any more
  // When the buffer was last taken or last filled; the sweeper reads it unlocked.
  std::atomic<std::int64_t> filled_at{0};

  bool write_out() {
    if (size == 0) return true;
    std::error_code ec;
    const bool written = platform::write_all(fd, std::string_view(data, size), ec);
    // Emptied on failure too: the error stays set and makes append and detach fail until the next
    // attach.
    size = 0;
    if (!written) error = ec;
    return written;
  }
};

UploadBuffer::UploadBuffer(UploadBufferPool& pool)
    : pool_(pool), state_(std::make_shared<State>()) {}

UploadBuffer::~UploadBuffer() {
  release();
}

void UploadBuffer::attach(int fd) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->fd = fd;
  state_->size = 0;
  state_->error.clear();
}

bool UploadBuffer::append(std::string_view data, std::error_code& ec) {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.error || s.fd < 0) {
    ec = s.error ? s.error : std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  // Strictly less, so a piece that would exactly fill the buffer triggers a write. With no memory
  // held the test always fails, even for an empty piece.
  if (s.size + data.size() < s.capacity) {
    std::memcpy(s.data + s.size, data.data(), data.size());
    s.size += data.size();
    return true;
  }
  // Full: out it goes, and the next round may gather twice as much.
  const bool filled = s.capacity > 0 && s.size + data.size() >= s.capacity;
  if (!s.write_out()) {
    ec = s.error;
    return false;
  }
  // With 65536 bytes of capacity, 60000 gathered and a piece of 8000, the 60000 are written,
  // 131072 is requested and the 8000 are gathered.
  const std::size_t wanted = s.capacity == 0 ? MIN_GATHER
                             : filled        ? std::min(MAX_GATHER, s.capacity * 2)
                                             : s.capacity;
  // The result can be ignored: on refusal the old capacity, possibly zero, stays and the code
  // below works with it.
  if (wanted > s.capacity) pool_.resize(state_, wanted);
  if (filled) s.filled_at.store(now_ticks(), std::memory_order_relaxed);
  if (data.size() >= s.capacity) {
    // Larger than what may be gathered, or nothing may be: written as it came.
    std::error_code write_ec;
    if (!platform::write_all(s.fd, data, write_ec)) {
      s.error = write_ec;
      ec = write_ec;
      return false;
    }
    return true;
  }
  std::memcpy(s.data, data.data(), data.size());
  s.size = data.size();
  return true;
}

bool UploadBuffer::detach(std::error_code& ec) {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  // An error the sweeper met earlier surfaces here, so success means that no write since attach
  // has failed.
  const bool written = !s.error && s.fd >= 0 && s.write_out();
  if (!written) ec = s.error ? s.error : std::make_error_code(std::errc::bad_file_descriptor);
  s.fd = -1;
  s.size = 0;
  return written;
}

void UploadBuffer::drop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->fd = -1;
  state_->size = 0;
}

void UploadBuffer::release() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->fd = -1;
  state_->size = 0;
  pool_.free(state_);
}

std::size_t UploadBuffer::capacity() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->capacity;
}

std::size_t UploadBuffer::gathered() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->size;
}

UploadBufferPool::UploadBufferPool(std::size_t limit, std::chrono::milliseconds stall_after,
                                   Sweeping sweeping)
    : limit_(limit), stall_after_(stall_after) {
  if (sweeping == Sweeping::background) sweeper_ = std::thread([this] { run_sweeper(); });
}

UploadBufferPool::~UploadBufferPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

UploadBufferPool& UploadBufferPool::process_wide() {
  // Never destroyed: connection threads may still hold buffers while the process ends.
  static UploadBufferPool* pool = new UploadBufferPool(UPLOAD_POOL_BYTES, UPLOAD_STALL_TIME);
  return *pool;
}

std::size_t UploadBufferPool::in_use() const {
  std::lock_guard<std::mutex> guard(lock_);
  return in_use_;
}

// Called with the buffer's own lock held; the pool's lock is only ever taken after it.
bool UploadBufferPool::resize(const std::shared_ptr<UploadBuffer::State>& state, std::size_t size) {
  UploadBuffer::State& s = *state;
  // Unsigned, so size must not be below the current capacity; append asks only for growth.
  const std::size_t more = size - s.capacity;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (in_use_ + more > limit_) return false;
    // Reserved before the pages are taken, so buffers growing at once cannot together pass the
    // limit; undone if the system refuses.
    in_use_ += more;
  }
  char* pages = static_cast<char*>(platform::take_pages(size));
  if (pages == nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    in_use_ -= more;
    return false;
  }
  platform::give_back_pages(s.data, s.capacity);
  const bool first = s.capacity == 0;
  s.data = pages;
  s.capacity = size;
  if (first) {
    s.filled_at.store(now_ticks(), std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> guard(lock_);
      holders_.insert(state);
    }
    // With no holders the sweeper waits without a timeout, so the first one must wake it.
    wake_.notify_all();
  }
  return true;
}

// Called with the buffer's own lock held.
void UploadBufferPool::free(const std::shared_ptr<UploadBuffer::State>& state) {
  UploadBuffer::State& s = *state;
  // Makes a second call harmless, as when release comes after a sweep.
  if (s.capacity == 0) return;
  platform::give_back_pages(s.data, s.capacity);
  std::lock_guard<std::mutex> guard(lock_);
  in_use_ -= s.capacity;
  holders_.erase(state);
  s.data = nullptr;
  s.capacity = 0;
}

void UploadBufferPool::sweep(std::chrono::steady_clock::time_point now) {
  const std::int64_t before = ticks(now - stall_after_);
  std::vector<std::shared_ptr<UploadBuffer::State>> stalled;
  {
    // Candidates are copied out so that this lock is dropped before any buffer's is taken.
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& state : holders_)
      if (state->filled_at.load(std::memory_order_relaxed) <= before) stalled.push_back(state);
  }
  for (const auto& state : stalled) {
    // A buffer being written to is busy, not stalled.
    std::unique_lock<std::mutex> busy(state->lock, std::try_to_lock);
    // Checked again under the buffer's lock, since it may have filled after the list was made.
    if (!busy || state->filled_at.load(std::memory_order_relaxed) > before) continue;
    if (state->fd >= 0 && !state->error) state->write_out();
    state->size = 0;
    free(state);
  }
}

void UploadBufferPool::run_sweeper() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    if (holders_.empty()) {
      wake_.wait(guard);
      continue;
    }
    // With a stall time of 1000 ms this looks every 250 ms.
    wake_.wait_for(guard, stall_after_ / 4);
    if (stopping_) break;
    // sweep takes this same lock itself, and it is not recursive.
    guard.unlock();
    sweep(std::chrono::steady_clock::now());
    guard.lock();
  }
}

}  // namespace server
