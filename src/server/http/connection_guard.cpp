#include "server/http/connection_guard.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace http {

struct ConnectionGuard::Entry {
  int fd = -1;
  sockaddr_storage peer{};
  Clock::time_point since;  // when the head now due began to be waited for
  bool waiting = true;      // for a head, not in a request
  bool cut = false;
  std::list<Entry>::iterator self;
};

namespace {

bool same_peer(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// The address without the port, as a map key; empty for what is neither IPv4 nor IPv6.
std::string address_key(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof in);
  }
  if (address->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return std::string(reinterpret_cast<const char*>(&in6), sizeof in6);
  }
  return {};
}

bool own_loopback(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  if (address->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    static const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return IN6_IS_ADDR_LOOPBACK(&in6) || std::memcmp(&in6, mapped, sizeof mapped) == 0;
  }
  return false;
}

socklen_t address_size(const sockaddr* address) {
  if (address->sa_family == AF_INET) return sizeof(sockaddr_in);
  if (address->sa_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

}  // namespace

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds head_deadline, unsigned keep_at_most,
                                 unsigned per_address)
    : deadline_(head_deadline),
      keep_at_most_(keep_at_most),
      per_address_(per_address),
      watcher_([this] { watch(); }) {}

bool ConnectionGuard::admits(const sockaddr* peer) {
  if (own_loopback(peer)) return true;
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address_key(peer));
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

ConnectionGuard::Entry* ConnectionGuard::opened(int fd, const sockaddr* peer) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_.emplace_back();
  entry.self = std::prev(entries_.end());
  entry.fd = fd;
  if (peer != nullptr) std::memcpy(&entry.peer, peer, address_size(peer));
  entry.since = Clock::now();
  ++by_address_[address_key(peer)];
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
  auto it = by_address_.find(address_key(reinterpret_cast<const sockaddr*>(&entry->peer)));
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
  sockaddr_storage now{};
  socklen_t size = sizeof now;
  if (::getpeername(entry.fd, reinterpret_cast<sockaddr*>(&now), &size) != 0 ||
      !same_peer(now, entry.peer))
    return;
  // Wakes the connection's thread, which sees the end of the stream and closes it.
  ::shutdown(entry.fd, SHUT_RDWR);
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
