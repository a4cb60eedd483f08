#include "server/http/connection_guard.hpp"

#include <algorithm>

#include "platform/socket_address.hpp"

namespace http {

struct ConnectionGuard::Entry {
  std::uintptr_t socket = 0;
  std::string address;      // without the port: what the per-address count goes by
  std::string peer;         // with the port: this connection's own
  Clock::time_point since;  // when the head now due began to be waited for
  bool waiting = true;      // for a head, not in a request
  bool cut = false;
  std::list<Entry>::iterator self;
};

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds head_deadline, unsigned keep_at_most,
                                 unsigned per_address)
    : deadline_(head_deadline),
      keep_at_most_(keep_at_most),
      per_address_(per_address),
      watcher_([this] { watch(); }) {}

bool ConnectionGuard::admits(const sockaddr* peer) {
  if (platform::is_own_loopback(peer)) return true;
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(platform::socket_address_key(peer));
  return it == by_address_.end() || it->second < per_address_;
}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  watcher_.join();
}

ConnectionGuard::Entry* ConnectionGuard::opened(std::uintptr_t socket, const sockaddr* peer) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_.emplace_back();
  entry.self = std::prev(entries_.end());
  entry.socket = socket;
  entry.address = platform::socket_address_key(peer);
  entry.peer = platform::socket_peer_key(peer);
  entry.since = Clock::now();
  ++by_address_[entry.address];
  ++uncut_;
  while (uncut_ > keep_at_most_) {
    Entry* oldest = nullptr;
    for (Entry& e : entries_)
      if (e.waiting && !e.cut && (oldest == nullptr || e.since < oldest->since)) oldest = &e;
    if (oldest == nullptr) break;  // every other connection is in a request: keep them
    cut(*oldest);
  }
  if (entry.since + deadline_ < next_check_) wake_.notify_one();
  return &entry;
}

void ConnectionGuard::underway(Entry* entry) {
  if (entry == nullptr) return;
  std::lock_guard lock(mutex_);
  entry->waiting = false;
}

void ConnectionGuard::waiting(Entry* entry) {
  if (entry == nullptr) return;
  std::lock_guard lock(mutex_);
  entry->waiting = true;
  entry->since = Clock::now();
  if (entry->since + deadline_ < next_check_) wake_.notify_one();
}

void ConnectionGuard::closed(Entry* entry) {
  if (entry == nullptr) return;
  std::lock_guard lock(mutex_);
  if (!entry->cut) --uncut_;
  auto it = by_address_.find(entry->address);
  if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
  entries_.erase(entry->self);
}

// Called with the lock held. The library closes a socket only after telling closed(),
// which takes the same lock, so the descriptor is still this connection's; the peer
// is compared all the same, so a descriptor the system handed to someone else is
// never touched.
void ConnectionGuard::cut(Entry& entry) {
  if (entry.cut) return;
  entry.cut = true;
  --uncut_;
  if (entry.peer.empty() || platform::connected_peer_key(entry.socket) != entry.peer) return;
  // Wakes the connection's thread, which sees the end of the stream and closes it.
  platform::shut_down_socket(entry.socket);
}

void ConnectionGuard::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (Entry& e : entries_) {
      if (!e.waiting || e.cut) continue;
      const Clock::time_point due = e.since + deadline_;
      if (due <= now) {
        cut(e);
      } else {
        next = std::min(next, due);
      }
    }
    // A connection in a request has no deadline here but may wait again at any time;
    // waiting() and opened() wake us when theirs comes first.
    next_check_ = next;
    if (next == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace http
