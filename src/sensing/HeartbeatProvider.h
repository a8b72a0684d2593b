#pragma once
// Fans visits and location changes out as heartbeats to whoever registered
// for wake-ups. It is built over the visit detector and the
// significant-change manager, the sources of those signals, but does not
// subscribe to them: the detector switches visit monitoring on for its first
// listener, which must stay the collection strategy's decision. In the
// running SDK the alarm scheduler's own timer drives its expiry checks.
#include <memory>
#include <mutex>
#include <vector>

#include "scheduling/IHeartbeatProvider.h"
#include "sensing/ILocationManager.h"
#include "sensing/SignificantChangeManager.h"
#include "sensing/VisitDetector.h"

namespace murro {

class HeartbeatProvider final : public IHeartbeatProvider, public IVisitCallback, public ILocationCallback {
 public:
  HeartbeatProvider(std::shared_ptr<IVisitDetector> visitDetector,
                    std::shared_ptr<ISignificantChangeManager> significantManager);

  void registerForHeartbeatsWithCallback(std::function<void()> callback) override;
  // Both wake every registered callback, on the caller's thread.
  void visitOccured(const Visit& visit) override;
  void onLocationChanged(const LocationChangedArgs& args) override;

  const std::shared_ptr<IVisitDetector>& visitDetector() const { return visitDetector_; }
  const std::shared_ptr<ISignificantChangeManager>& significantManager() const { return significantManager_; }

 private:
  void notifyAll();

  std::mutex mutex_;
  std::vector<std::function<void()>> heartbeatCallbacks_;  // GUARDED_BY(mutex_)
  const std::shared_ptr<IVisitDetector> visitDetector_;
  const std::shared_ptr<ISignificantChangeManager> significantManager_;
};

}  // namespace murro
