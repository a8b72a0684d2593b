#pragma once
// Completions delivered from threads of their own, as the network delivers
// them, for the concurrency tests' stand-ins of senders and services.
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace murro::testing {

class CompletionThreads {
 public:
  ~CompletionThreads() { joinAll(); }

  // Runs `completion` on a new thread.
  void run(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(completion));
  }

  // Waits for every completion, including those that completions started.
  void joinAll() {
    while (true) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace murro::testing
