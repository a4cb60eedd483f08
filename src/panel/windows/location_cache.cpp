#include "panel/windows/location_cache.hpp"

#include <QMetaObject>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace panel {

// Everything a worker touches, so a worker that outlives the cache (the panel closed
// during a look-up) still finds it.
struct LocationCache::Shared {
  Lookup lookup;
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::string> places;
  std::unordered_map<std::string, std::vector<Done>> waiting;  // by address being looked up
  std::deque<std::string> queue;
  int workers = 0;
  QObject* receiver = nullptr;  // null once the cache is gone
  std::atomic<bool> cancel{false};
};

LocationCache::LocationCache(Lookup lookup) : shared_(std::make_shared<Shared>()) {
  shared_->lookup = std::move(lookup);
  shared_->receiver = &receiver_;
}

LocationCache::~LocationCache() {
  std::lock_guard lock(shared_->mutex);
  shared_->receiver = nullptr;
  shared_->queue.clear();
  shared_->waiting.clear();
  shared_->cancel = true;
}

std::optional<std::string> LocationCache::find(const std::string& ip) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->places.find(ip);
  if (found == shared_->places.end()) return std::nullopt;
  return found->second;
}

void LocationCache::locate(const std::string& ip, Done done) {
  std::unique_lock lock(shared_->mutex);
  if (const auto found = shared_->places.find(ip); found != shared_->places.end()) {
    const std::optional<std::string> place = found->second;
    lock.unlock();
    done(place);
    return;
  }
  auto [entry, first] = shared_->waiting.try_emplace(ip);
  entry->second.push_back(std::move(done));
  if (!first) return;
  shared_->queue.push_back(ip);
  if (shared_->workers >= MAX_LOOKUPS_AT_ONCE) return;
  try {
    // Detached: a worker never holds the panel's exit, and it keeps Shared alive itself.
    std::thread([shared = shared_] { work(shared); }).detach();
    ++shared_->workers;
  } catch (const std::system_error&) {
    if (shared_->workers > 0) return;  // a running worker takes it from the queue
    shared_->queue.pop_back();
    std::vector<Done> failed = std::move(entry->second);
    shared_->waiting.erase(entry);
    lock.unlock();
    for (auto& callback : failed) callback(std::nullopt);
  }
}

void LocationCache::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (!shared->queue.empty()) {
    const std::string ip = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    std::optional<std::string> place;
    try {
      place = shared->lookup(ip, shared->cancel);
    } catch (const std::exception&) {
      place.reset();  // counts as a failed look-up
    }
    lock.lock();
    if (shared->receiver == nullptr) break;
    if (place) shared->places[ip] = *place;
    auto entry = shared->waiting.find(ip);
    if (entry == shared->waiting.end()) continue;
    std::vector<Done> callbacks = std::move(entry->second);
    shared->waiting.erase(entry);
    // Queued under the lock, so the receiver cannot go away meanwhile; once it is gone
    // Qt drops what is still queued for it.
    QMetaObject::invokeMethod(
        shared->receiver,
        [callbacks = std::move(callbacks), place = std::move(place)] {
          for (const auto& callback : callbacks) callback(place);
        },
        Qt::QueuedConnection);
  }
  --shared->workers;
}

}  // namespace panel
