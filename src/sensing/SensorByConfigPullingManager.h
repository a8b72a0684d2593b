#pragma once
// Runs the sensors a pull's configuration asks for and records every fix of
// the pull as a `location` event stamped with the pull's ids.
#include <memory>
#include <optional>

#include "config/ConfigurationChangeListener.h"
#include "events/ISdkEventRecorder.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/ILocationManager.h"
#include "sensing/ISensorPullingManager.h"
#include "sensing/SensorBag.h"

namespace murro {

class IConfigurationController;

class SensorByConfigPullingManager final : public ISensorPullingManager,
                                           public ILocationCallback,
                                           public std::enable_shared_from_this<SensorByConfigPullingManager> {
 public:
  static constexpr const char* kDescription = "SensorByConfigPullingManager";
  // No pull is running.
  static const SensorPullContext PULL_CONTEXT;

  // A null sensor is one this device does not have: it is never started.
  // Fixes are recorded on `sdkQueue` (the SDK queue).
  SensorByConfigPullingManager(std::shared_ptr<IConfigurationController> configController,
                               std::shared_ptr<IConfigurationManager> configManager,
                               std::shared_ptr<ISdkEventRecorder> recorder,
                               std::shared_ptr<ILocationManager> locationManager,
                               std::shared_ptr<IAltimeterManager> altimeter, std::shared_ptr<IWifiManager> wifi,
                               std::shared_ptr<ISensorComponent> pedometer,
                               std::shared_ptr<ISensorComponent> deviceMotion,
                               std::shared_ptr<IOperationDispatcher> sdkQueue);
  SensorByConfigPullingManager(const SensorBag& bag, std::shared_ptr<IConfigurationController> configController,
                               std::shared_ptr<IConfigurationManager> configManager,
                               std::shared_ptr<ISdkEventRecorder> recorder,
                               std::shared_ptr<IOperationDispatcher> sdkQueue);

  // Both run on the SDK queue, where the strategy calls them.
  void start(const SensorPullContext& context) override;
  void stop() override;
  void onLocationChanged(const LocationChangedArgs& args) override;

  // The `location` event a pull records for a fix: the reading's details
  // stamped with the pull's ids, and the distance from the pull's previous
  // fix when there was one. Tests of the readers of event files build their
  // lines with it, so a reader can never again drift from what is written.
  static EventDetails locationEventDetails(EventDetails readingDetails, const SensorPullContext& context,
                                           double locationAccuracy, std::optional<double> distanceFromLast);

  // Read on the SDK queue.
  bool started() const { return started_; }
  const SensorPullContext& sensorPullContext() const { return sensorPullContext_; }

 private:
  void startSensors(const SensorPullContext& context);
  void stopSensors();
  void record(const LocationReading& reading);

  const double locationAccuracy_;
  const std::shared_ptr<IConfigurationController> configController_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<ISdkEventRecorder> recorder_;
  const std::shared_ptr<ILocationManager> locationManager_;
  const std::shared_ptr<IAltimeterManager> altimeter_;
  const std::shared_ptr<IWifiManager> wifi_;
  const std::shared_ptr<ISensorComponent> pedometer_;
  const std::shared_ptr<ISensorComponent> deviceMotion_;
  const std::shared_ptr<IOperationDispatcher> sdkQueue_;
  // Only touched on the SDK queue.
  bool started_ = false;
  bool pedometerStarted_ = false;
  std::optional<LocationReading> lastLocation_;  // kept across pulls for "dist"
  SensorPullContext sensorPullContext_;
};

}  // namespace murro
