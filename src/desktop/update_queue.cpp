/*
 * Passes messages in first-in, first-out order through one shared deque, with its mutex held for
 * each access so that posting and taking can happen on different threads.
 */
#include "desktop/update_queue.hpp"

namespace desktop {

void UpdatePoster::put(UpdateMessage message) const {
  std::lock_guard lock(messages_->mutex);
  messages_->queue.push_back(std::move(message));
}

void UpdateQueue::put(UpdateMessage message) {
  poster().put(std::move(message));
}

std::optional<UpdateMessage> UpdateQueue::take() {
  std::lock_guard lock(messages_->mutex);
  if (messages_->queue.empty()) return std::nullopt;
  UpdateMessage message = std::move(messages_->queue.front());
  messages_->queue.pop_front();
  return message;
}

bool UpdateQueue::empty() const {
  // Another thread may post right after the lock is released, so the answer describes only that
  // moment.
  std::lock_guard lock(messages_->mutex);
  return messages_->queue.empty();
}

}  // namespace desktop
