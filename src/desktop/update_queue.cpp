#include "desktop/update_queue.hpp"

namespace desktop {

void UpdateQueue::put(UpdateMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::optional<UpdateMessage> UpdateQueue::take() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  UpdateMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool UpdateQueue::empty() const {
  std::lock_guard lock(mutex_);
  return messages_.empty();
}

}  // namespace desktop
