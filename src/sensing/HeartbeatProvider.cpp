/*
 * Keeps a list of heartbeat callbacks and runs all of them whenever it hears of a visit or a
 * location change. Registration and the snapshot taken in `notifyAll` share one mutex. The
 * callbacks themselves run unlocked on the notifying thread.
 */
#include "sensing/HeartbeatProvider.h"

#include "diagnostics/Tracer.h"

namespace murro {

HeartbeatProvider::HeartbeatProvider(std::shared_ptr<IVisitDetector> visitDetector,
                                     std::shared_ptr<ISignificantChangeManager> significantManager)
    : visitDetector_(std::move(visitDetector)), significantManager_(std::move(significantManager)) {}

void HeartbeatProvider::registerForHeartbeatsWithCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing removes or deduplicates entries, so a callback registered twice runs twice per
  // heartbeat.
  heartbeatCallbacks_.push_back(std::move(callback));
}

void HeartbeatProvider::visitOccured(const Visit&) { notifyAll(); }
void HeartbeatProvider::onLocationChanged(const LocationChangedArgs&) { notifyAll(); }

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
