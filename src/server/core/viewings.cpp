/*
 * Tells new viewings from continued ones by the last use of each key, under one lock.
 */
#include "server/core/viewings.hpp"

namespace server {

bool Viewings::is_new(const std::string& key, bool is_range, double now) {
  std::lock_guard guard(mutex_);
  auto it = seen_.find(key);
  const bool joins = is_range && it != seen_.end() && now - it->second.last <= VIEWING_SECONDS &&
                     now >= it->second.last;
  // Taken out and added again even when it joins, so each request restarts the ten minutes.
  if (it != seen_.end()) {
    order_.erase(it->second.order);
    seen_.erase(it);
  }
  while (seen_.size() >= MAX_VIEWINGS) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  seen_.emplace(key, Seen{now, std::prev(order_.end())});
  return !joins;
}

}  // namespace server
