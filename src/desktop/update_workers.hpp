#pragma once
// The threads of the update check and the downloads. The process never waits for them:
// when their owner goes they are told to stop, given a moment to do so, and otherwise
// left to end on their own, holding nothing of the owner's.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace desktop {

class UpdateWorkers {
 public:
  UpdateWorkers();
  ~UpdateWorkers();  // stop()
  UpdateWorkers(const UpdateWorkers&) = delete;
  UpdateWorkers& operator=(const UpdateWorkers&) = delete;

  // Runs work on a new thread; cancel turns true when the workers are stopped.
  void start(std::function<void(const std::atomic<bool>& cancel)> work);

  // Tells every worker to stop and waits at most `wait` for them; true when none runs.
  bool stop(std::chrono::milliseconds wait = std::chrono::seconds(2));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace desktop
