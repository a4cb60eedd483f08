#pragma once
// Messages from background workers to the GUI thread, which alone takes them.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct UpdateMessage {
  std::string kind;                 // "FOUND", "DOWNLOADED" or "FAILED"
  std::vector<std::string> fields;  // in the order the kind gives them
};

namespace detail {
struct Messages {
  std::mutex mutex;
  std::deque<UpdateMessage> queue;
};
}  // namespace detail

// What a worker holds to post: it keeps the messages alive, so a worker that outlives
// the window posts into nothing harmful.
class UpdatePoster {
 public:
  void put(UpdateMessage message) const;

 private:
  friend class UpdateQueue;
  explicit UpdatePoster(std::shared_ptr<detail::Messages> messages)
      : messages_(std::move(messages)) {}
  std::shared_ptr<detail::Messages> messages_;
};

class UpdateQueue {
 public:
  void put(UpdateMessage message);
  std::optional<UpdateMessage> take();  // nullopt when empty
  bool empty() const;
  UpdatePoster poster() const { return UpdatePoster(messages_); }

 private:
  std::shared_ptr<detail::Messages> messages_ = std::make_shared<detail::Messages>();
};

}  // namespace desktop
