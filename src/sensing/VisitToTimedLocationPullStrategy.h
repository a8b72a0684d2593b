#pragma once
// The SDK's collection strategy: every visit opens a short pull in which the
// visit is recorded, the configured sensors sample and the location service
// runs at best accuracy, until the first fix after the configured interval
// or, should no fix come, until the interval is over.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/Date.h"
#include "config/ConfigurationChangeListener.h"
#include "events/ISdkEventRecorder.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/DegreesObfuscator.h"
#include "sensing/ILocationManager.h"
#include "sensing/ISensorPullingManager.h"
#include "sensing/IVisitControlledStrategy.h"
#include "sensing/VisitDetector.h"
#include "visits/RegionChecker.h"
#include "visits/VisitRecorder.h"

namespace murro {

class IConfigurationController;

class IVisitToTimedLocationCallback {
 public:
  virtual ~IVisitToTimedLocationCallback() = default;
  virtual void visitComplete() = 0;
};

class IVisitToTimedLocationPullStrategy : public IVisitControlledStrategy {
 public:
  // `queue` is where the listener hears visitComplete(); null means the SDK queue.
  virtual void addListener(std::shared_ptr<IVisitToTimedLocationCallback> callback,
                           std::shared_ptr<IOperationDispatcher> queue = nullptr) = 0;
  virtual void removeListener(const std::shared_ptr<IVisitToTimedLocationCallback>& callback) = 0;
};

class VisitToTimedLocationPullStrategy final : public IVisitToTimedLocationPullStrategy,
                                               public IVisitCallback,
                                               public ILocationCallback,
                                               public std::enable_shared_from_this<VisitToTimedLocationPullStrategy> {
 public:
  static constexpr const char* kDescription = "VisitToTimedLocationPullStrategy";

  // The visit detector, recorder and location manager are the runner
  // context's; `sdkQueue` is where pulls run (the SDK queue).
  VisitToTimedLocationPullStrategy(
      std::shared_ptr<IConfigurationController> configController, std::shared_ptr<IConfigurationManager> configManager,
      std::shared_ptr<IVisitDetector> visitDetector, std::shared_ptr<ISdkEventRecorder> eventRecorder,
      std::shared_ptr<ILocationManager> locationManager, std::shared_ptr<ISensorPullingManager> sensorPullingManager,
      std::shared_ptr<IRegionChecker> regionChecker, std::shared_ptr<DegreesObfuscator> degreesObfuscator,
      std::shared_ptr<IVisitRecorder> visitRecorder, std::shared_ptr<IOperationDispatcher> sdkQueue);

  void start() override;
  void stop() override;
  void addListener(std::shared_ptr<IVisitToTimedLocationCallback> callback,
                   std::shared_ptr<IOperationDispatcher> queue = nullptr) override;
  void removeListener(const std::shared_ptr<IVisitToTimedLocationCallback>& callback) override;

  void visitOccured(const Visit& visit) override;
  void onLocationChanged(const LocationChangedArgs& args) override;

  // The visit as the `visit` event reports it: coarsened near home (or while
  // home is unknown) unless the host never coarsens.
  Visit obfuscatedCopy(const Visit& visit) const;

 private:
  struct Listener {
    std::shared_ptr<IVisitToTimedLocationCallback> callback;
    std::shared_ptr<IOperationDispatcher> queue;
  };

  void onSdkQueue(std::function<void(VisitToTimedLocationPullStrategy&)> work);
  void pull(const Visit& visit);
  double pullInterval() const;
  void endPullOnTime(std::uint64_t pull);
  void shutAllSensorsDown();
  void shutDownWithNotification();

  const std::shared_ptr<IConfigurationController> configController_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<IVisitDetector> visitDetector_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<ILocationManager> locationManager_;
  const std::shared_ptr<ISensorPullingManager> sensorPullingManager_;
  const std::shared_ptr<IRegionChecker> regionChecker_;
  const std::shared_ptr<DegreesObfuscator> degreesObfuscator_;
  const std::shared_ptr<IVisitRecorder> visitRecorder_;
  const std::shared_ptr<IOperationDispatcher> sdkQueue_;
  // Only touched on the SDK queue.
  std::vector<Listener> listeners_;
  std::optional<Date> pullStartTime_;
  bool pulling_ = false;
  std::uint64_t pullNumber_ = 0;       // which pull the running one is
  std::shared_ptr<ITimer> pullTimer_;  // ends it on its interval
};

}  // namespace murro
