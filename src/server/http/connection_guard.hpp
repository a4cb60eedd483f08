#pragma once
// Keeps slow or hostile clients from holding the connection table. A request head
// (and a small form body) must be in within a deadline counted from the connection's
// start, or from the end of the previous answer on a kept-alive connection: a byte
// now and then does not restart it. When the table is nearly full, the connections
// that have waited longest for a head are closed first, so a fresh client finds room.
// A connection in the middle of a request (a download, an upload) is never cut here.
// One address may hold only so many connections, except the PC's own 127.0.0.1 and
// ::1 (its panel and browser, or a local tunnel that brings outside visitors in).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct sockaddr;

namespace http {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry;

  // keep_at_most: above this many open connections, waiting heads are shed.
  ConnectionGuard(std::chrono::milliseconds head_deadline, unsigned keep_at_most,
                  unsigned per_address);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Whether a new connection from peer may be taken: its address holds fewer than
  // per_address.
  bool admits(const sockaddr* peer);
  // A connection was accepted on the socket from peer; its head is due from now.
  Entry* opened(std::uintptr_t socket, const sockaddr* peer);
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
  const unsigned per_address_;
  std::unordered_map<std::string, unsigned> by_address_;  // open connections per address
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> entries_;  // in order of arrival
  unsigned uncut_ = 0;
  Clock::time_point next_check_ = Clock::time_point::max();
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace http
