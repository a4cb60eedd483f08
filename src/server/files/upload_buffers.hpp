#pragma once
// Uploads arrive in pieces of a few kilobytes; gathering them into large writes keeps the
// disk, not the system calls, the limit. What one upload gathers starts small and
// doubles each time it fills, up to MAX_GATHER, and all of it comes out of one pool for
// the process. A buffer that does not fill within the stall time (the client stopped or
// trickles) is written out and given back, so a thousand stalled uploads hold nothing,
// and holding the whole pool takes sending as fast as it is written. A spent pool only
// means smaller writes, never a refused upload.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace server {

inline constexpr std::size_t MIN_GATHER = 64 * 1024;
inline constexpr std::size_t MAX_GATHER = 1024 * 1024;
// 64 uploads at full speed, each with its largest buffer.
inline constexpr std::size_t UPLOAD_POOL_BYTES = 64 * MAX_GATHER;
inline constexpr std::chrono::milliseconds UPLOAD_STALL_TIME{1000};

class UploadBufferPool;

// One upload's gathered bytes, written to the descriptor it is attached to. Only the
// pool's sweeper touches it from another thread, and only while a descriptor is
// attached, so a descriptor is never written after its owner took it back.
class UploadBuffer {
 public:
  explicit UploadBuffer(UploadBufferPool& pool);
  ~UploadBuffer();  // gives the memory back; what was gathered is dropped
  UploadBuffer(const UploadBuffer&) = delete;
  UploadBuffer& operator=(const UploadBuffer&) = delete;

  // From now on the bytes go to fd, which stays open until detach or drop.
  void attach(int fd);
  // Gathers or writes data; false with ec once a write failed, here or by the sweeper.
  bool append(std::string_view data, std::error_code& ec);
  // Writes what is gathered; then the descriptor is the caller's alone.
  bool detach(std::error_code& ec);
  // Forgets what is gathered, unwritten; then the descriptor is the caller's alone.
  void drop();
  // Gives the memory back now, as at the end of the upload.
  void release();

  std::size_t capacity() const;  // memory held from the pool
  std::size_t gathered() const;  // bytes not yet written

  struct State;

 private:
  UploadBufferPool& pool_;
  std::shared_ptr<State> state_;
};

class UploadBufferPool {
 public:
  enum class Sweeping { background, by_caller };
  UploadBufferPool(std::size_t limit, std::chrono::milliseconds stall_after,
                   Sweeping sweeping = Sweeping::background);
  ~UploadBufferPool();
  UploadBufferPool(const UploadBufferPool&) = delete;
  UploadBufferPool& operator=(const UploadBufferPool&) = delete;

  // The one every upload of this process draws from.
  static UploadBufferPool& process_wide();

  std::size_t in_use() const;
  // Writes out and gives back every buffer that has not filled since stall_after
  // before now. The background sweeper calls it a few times per stall time.
  void sweep(std::chrono::steady_clock::time_point now);

 private:
  friend class UploadBuffer;
  // Moves the buffer to size bytes (it holds nothing gathered); false when the pool
  // or the system has no room, the buffer then left as it was.
  bool resize(const std::shared_ptr<UploadBuffer::State>& state, std::size_t size);
  void free(const std::shared_ptr<UploadBuffer::State>& state);
  void run_sweeper();

  const std::size_t limit_;
  const std::chrono::milliseconds stall_after_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::size_t in_use_ = 0;
  bool stopping_ = false;
  std::unordered_set<std::shared_ptr<UploadBuffer::State>> holders_;
  std::thread sweeper_;
};

}  // namespace server
