#pragma once
// Waiting for asynchronous work by its state, never for a fixed time.
#include <chrono>
#include <thread>

namespace testing_support {

// Polls the condition until it holds or the seconds have passed; its last answer.
template <typename Condition>
bool eventually(Condition condition, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace testing_support
