/*
 * Runs one pull at a time. start() keeps the pull context and starts each sensor the current
 * configuration enables, and stop() clears the context and stops the sensors. The manager
 * registers itself as the location callback, so each fix is moved onto the SDK queue and written
 * as a location event with the pull's ids and the distance from the previous fix. Instances must
 * be owned by a shared_ptr, because start, stop and the callback use shared_from_this or
 * weak_from_this.
 */
#include "sensing/SensorByConfigPullingManager.h"

#include "config/Configuration.h"
#include "diagnostics/Tracer.h"
#include "events/JsonNumber.h"
#include "sensing/LocationManager.h"

namespace murro {

// This is default-constructed, so all three ids are empty, and stop() resets the running context
// to it.
const SensorPullContext SensorByConfigPullingManager::PULL_CONTEXT{};

SensorByConfigPullingManager::SensorByConfigPullingManager(
    std::shared_ptr<IConfigurationController> configController, std::shared_ptr<IConfigurationManager> configManager,
    std::shared_ptr<ISdkEventRecorder> recorder, std::shared_ptr<ILocationManager> locationManager,
    std::shared_ptr<IAltimeterManager> altimeter, std::shared_ptr<IWifiManager> wifi,
    std::shared_ptr<ISensorComponent> pedometer, std::shared_ptr<ISensorComponent> deviceMotion,
    std::shared_ptr<IOperationDispatcher> sdkQueue)
    : locationAccuracy_(kLocationAccuracyBest),
      configController_(std::move(configController)),
      configManager_(std::move(configManager)),
      recorder_(std::move(recorder)),
      locationManager_(std::move(locationManager)),
      altimeter_(std::move(altimeter)),
      wifi_(std::move(wifi)),
      pedometer_(std::move(pedometer)),
      deviceMotion_(std::move(deviceMotion)),
      sdkQueue_(std::move(sdkQueue)) {}

SensorByConfigPullingManager::SensorByConfigPullingManager(const SensorBag& bag,
                                                           std::shared_ptr<IConfigurationController> configController,
                                                           std::shared_ptr<IConfigurationManager> configManager,
                                                           std::shared_ptr<ISdkEventRecorder> recorder,
                                                           std::shared_ptr<IOperationDispatcher> sdkQueue)
    : SensorByConfigPullingManager(std::move(configController), std::move(configManager), std::move(recorder),
                                   bag.locationManager, bag.altimeter, bag.wifi, bag.pedometer, bag.deviceMotion,
                                   std::move(sdkQueue)) {}

void SensorByConfigPullingManager::start(const SensorPullContext& context) {
  // A second start without a stop first stops everything, so the sensors are never started on top
  // of an earlier pull.
  if (started_) {
    MURRO_TRACE_ERROR("start(_:)", "alreadyStarted");
    stop();
  }
  started_ = true;
  sensorPullContext_ = context;
  MURRO_TRACE("start(_:)", context.description());
  startSensors(context);
}

void SensorByConfigPullingManager::stop() {
  MURRO_TRACE("stop()", "stop()");
  sensorPullContext_ = PULL_CONTEXT;
  started_ = false;
  stopSensors();
}

// Only the configuration's own values count: an absent value leaves the
// sensor off rather than falling back to a default.
void SensorByConfigPullingManager::startSensors(const SensorPullContext& context) {
  // The configuration is read afresh on each start, so a change takes effect from the next pull.
  // For example, an interval that is absent or 0 leaves the sensor off, and 30 starts it.
  const Configuration config = configManager_->getConfiguration();
  // Unlike the other sensors, the location manager is used without a null check, so one must be
  // given.
  if (config.locationPullInterval.value_or(0) > 0)
    locationManager_->requestLocationUpdatesWith(
        std::make_shared<LocationRequest>(locationAccuracy_, shared_from_this()));
  if (altimeter_ && config.altimeterPullInterval.value_or(0) > 0) altimeter_->start(context);
  if (wifi_ && config.wifiPullInterval.value_or(0) > 0) wifi_->start(context, *config.wifiPullInterval);
  // The pedometer is keyed on a count rather than an interval. Its start is remembered so that
  // stopSensors stops only a pedometer that was started.
  if (pedometer_ && config.pedometerPullCount.value_or(0) >= 1) {
    pedometer_->start(context);
    pedometerStarted_ = true;
  }
  if (deviceMotion_ && config.deviceMotionPullInterval.value_or(0) > 0) deviceMotion_->start(context);
}

void SensorByConfigPullingManager::stopSensors() {
  // Removal runs whether or not start() requested location updates.
  locationManager_->removeLocationUpdatesFor(shared_from_this());
  if (altimeter_) altimeter_->stop();
  if (wifi_) wifi_->stop();
  if (deviceMotion_) deviceMotion_->stop();
  if (pedometerStarted_ && pedometer_) pedometer_->stop();
  // The flag is reset so that the next pull decides afresh whether to start the pedometer.
  pedometerStarted_ = false;
}

void SensorByConfigPullingManager::onLocationChanged(const LocationChangedArgs& args) {
  std::weak_ptr<SensorByConfigPullingManager> weak = weak_from_this();
  // The fix is recorded on the SDK queue, where started_, lastLocation_ and the context are
  // touched. The weak pointer makes queued work for a destroyed manager do nothing.
  sdkQueue_->dispatch([weak, reading = args.reading] {
    if (auto self = weak.lock()) self->record(reading);
  });
}

EventDetails SensorByConfigPullingManager::locationEventDetails(EventDetails details, const SensorPullContext& context,
                                                                double locationAccuracy,
                                                                std::optional<double> distanceFromLast) {
  // The location accuracy is written under the "interval" key.
  details["interval"] = locationAccuracy;
  details["correlation_id"] = context.correlationId;
  details["visit_id"] = context.visitId;
  details["parent_correlation_id"] = context.parentCorrelationId;
  if (distanceFromLast) {
    std::string dist;
    // When appendJsonDouble reports failure, the "dist" key is left out rather than written empty.
    if (appendJsonDouble(dist, *distanceFromLast)) details["dist"] = dist;
  }
  return details;
}

void SensorByConfigPullingManager::record(const LocationReading& reading) {
  std::optional<double> distance;
  // The very first fix has no distance. stop() never clears lastLocation_, so the first fix of a
  // new pull is measured from the last fix of the previous pull.
  if (lastLocation_) distance = lastLocation_->distanceFromLocation(reading);
  recorder_->write(EventType::location,
                   locationEventDetails(reading.getDetails(), sensorPullContext_, locationAccuracy_, distance));
  lastLocation_ = reading;
}

}  // namespace murro
