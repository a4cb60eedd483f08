#pragma once
// Messages from background workers to the GUI thread, which alone takes them.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct UpdateMessage {
  std::string kind;                 // "FOUND", "DOWNLOADED" or "FAILED"
  std::vector<std::string> fields;  // in the order the kind gives them
};

class UpdateQueue {
 public:
  void put(UpdateMessage message);
  std::optional<UpdateMessage> take();  // nullopt when empty
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<UpdateMessage> messages_;
};

}  // namespace desktop
