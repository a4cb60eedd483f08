#pragma once
// Keeps slow or hostile clients from holding the connection table. A request head
// (and a small form body) must be in within a deadline counted from the connection's
// start, or from the end of the previous answer on a kept-alive connection: a byte
// now and then does not restart it. When the table is nearly full, the connections
// that have waited longest for a head are closed first, so a fresh client finds room.
// A connection in the middle of a request (a download, an upload) is never cut here.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace http {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry;

  // keep_at_most: above this many open connections, waiting heads are shed.
  ConnectionGuard(std::chrono::milliseconds head_deadline, unsigned keep_at_most);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // A connection was accepted on fd from peer; its head is due from now.
  Entry* opened(int fd, const sockaddr* peer);
  // Its head (and any small body) is in: no deadline until its answer is done.
  void underway(Entry* entry);
  // Its answer is done: the next head is due from now.
  void waiting(Entry* entry);
  // The library is done with the socket and closes it after this returns.
  void closed(Entry* entry);

 private:
  void watch();
  void cut(Entry& entry);

  const Clock::duration deadline_;
  const unsigned keep_at_most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> entries_;  // in order of arrival
  unsigned uncut_ = 0;
  Clock::time_point next_check_ = Clock::time_point::max();
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace http
