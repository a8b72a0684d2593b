/*
 * Records each requested URL under the mutex and reports success through the completion queue;
 * opened() returns a copy of that record, so callers can read it while open() keeps appending.
 */
#include "platform/sim/SimUrlOpener.h"

namespace murro {

SimUrlOpener::SimUrlOpener(std::shared_ptr<ISerialQueue> completionQueue) : queue_(std::move(completionQueue)) {}

void SimUrlOpener::open(const std::string& url, std::function<void(bool)> completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(url);
  }
  // A null completion is tolerated; otherwise it always receives true.
  queue_->async([completion = std::move(completion)] {
    if (completion) completion(true);
  });
}

std::vector<std::string> SimUrlOpener::opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

}  // namespace murro
