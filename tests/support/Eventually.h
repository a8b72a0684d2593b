#pragma once
// Waiting on real threads and processes without a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace murro::testing {

// True once `condition` holds, polling until `timeout` has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace murro::testing
