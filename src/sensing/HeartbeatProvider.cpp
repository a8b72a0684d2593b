#include "scheduling/HeartbeatProvider.h"

#include "diagnostics/Tracer.h"

namespace murro {

void HeartbeatProvider::registerForHeartbeatsWithCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  heartbeatCallbacks_.push_back(std::move(callback));
}

void HeartbeatProvider::visitOccured() { notifyAll(); }
void HeartbeatProvider::onLocationChanged() { notifyAll(); }

void HeartbeatProvider::notifyAll() {
  std::vector<std::function<void()>> callbacks;
  {
    // Called outside the lock: a callback may register another.
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks = heartbeatCallbacks_;
  }
  MURRO_TRACE("notifyAll()", std::to_string(callbacks.size()) + " callbacks");
  for (const auto& callback : callbacks)
    if (callback) callback();
}

}  // namespace murro
