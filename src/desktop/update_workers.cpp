#include "desktop/update_workers.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace desktop {

struct UpdateWorkers::State {
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

UpdateWorkers::UpdateWorkers() : state_(std::make_shared<State>()) {}

UpdateWorkers::~UpdateWorkers() {
  stop();
}

void UpdateWorkers::start(std::function<void(const std::atomic<bool>& cancel)> work) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  // The thread keeps the state alive itself: it may outlive this object.
  std::thread([state = state_, work = std::move(work)] {
    try {
      work(state->cancel);
    } catch (...) {
      // A worker reports through the queue or the console; nothing may end the process.
    }
    std::lock_guard lock(state->mutex);
    --state->running;
    state->ended.notify_all();
  }).detach();
}

bool UpdateWorkers::stop(std::chrono::milliseconds wait) {
  state_->cancel = true;
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, wait, [this] { return state_->running == 0; });
}

}  // namespace desktop
