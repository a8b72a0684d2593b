/*
 * Runs one pull per visit. visitOccured() checks the region on the caller's thread, then pull() on
 * the SDK queue records the visit, a demographics event and a possibly coarsened visit event, and
 * starts the sensors and best-accuracy location updates. A pull ends at the first fix after
 * pullInterval() seconds or, when the interval is positive, on a timer at that interval, whichever
 * comes first. Both paths reach shutDownWithNotification(), which stops everything and tells each
 * listener on its own queue. pulling_ and pullNumber_, touched only on the SDK queue, keep a late
 * fix or an old timer from ending a pull twice or ending the wrong one.
 */
#include "sensing/VisitToTimedLocationPullStrategy.h"

#include <algorithm>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "app/DemographicDictionary.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "scheduling/Alarms.h"
#include "sensing/LocationManager.h"

namespace murro {
namespace {

constexpr const char* kPullFunction = "visitOccured(_:)";

// The record's six fields, whatever else an older or damaged store holds
// under the key: the event's readers look for those fields, typed as the
// host passed them, and nothing else of the host's defaults belongs in it.
EventDetails storedDemographicData() {
  // A missing key or a non-dictionary value gives empty details, and the demographics event is
  // still written.
  auto stored = platform().defaults->objectForKey(keys::kDemographicData);
  if (stored && stored->isDict()) return completeDemographicDictionary(*stored->asDict());
  return EventDetails{};
}

}  // namespace

VisitToTimedLocationPullStrategy::VisitToTimedLocationPullStrategy(
    std::shared_ptr<IConfigurationController> configController, std::shared_ptr<IConfigurationManager> configManager,
    std::shared_ptr<IVisitDetector> visitDetector, std::shared_ptr<ISdkEventRecorder> eventRecorder,
    std::shared_ptr<ILocationManager> locationManager, std::shared_ptr<ISensorPullingManager> sensorPullingManager,
    std::shared_ptr<IRegionChecker> regionChecker, std::shared_ptr<DegreesObfuscator> degreesObfuscator,
    std::shared_ptr<IVisitRecorder> visitRecorder, std::shared_ptr<IOperationDispatcher> sdkQueue)
    : configController_(std::move(configController)),
      configManager_(std::move(configManager)),
      visitDetector_(std::move(visitDetector)),
      eventRecorder_(std::move(eventRecorder)),
      locationManager_(std::move(locationManager)),
      sensorPullingManager_(std::move(sensorPullingManager)),
      regionChecker_(std::move(regionChecker)),
      degreesObfuscator_(std::move(degreesObfuscator)),
      visitRecorder_(std::move(visitRecorder)),
      sdkQueue_(std::move(sdkQueue)) {}

void VisitToTimedLocationPullStrategy::onSdkQueue(std::function<void(VisitToTimedLocationPullStrategy&)> work) {
  std::weak_ptr<VisitToTimedLocationPullStrategy> weak = weak_from_this();
  auto run = [weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  };
  // Work already on the SDK queue runs inline; from any other thread it is dispatched. Either way
  // it runs only while the strategy is alive.
  if (sdkQueue_->isCurrent()) {
    run();
  } else {
    sdkQueue_->dispatch(std::move(run));
  }
}

void VisitToTimedLocationPullStrategy::start() {
  MURRO_TRACE("start()", "start()");
  visitDetector_->sendVisitNotificationsTo(shared_from_this());
}

void VisitToTimedLocationPullStrategy::stop() {
  MURRO_TRACE("stop()", "stop()");
  // Unregistering goes to the detector, while the shutdown runs on the SDK queue; neither step
  // notifies listeners.
  visitDetector_->stopSendingVisitNotificationsTo(shared_from_this());
  onSdkQueue([](VisitToTimedLocationPullStrategy& self) { self.shutAllSensorsDown(); });
}

void VisitToTimedLocationPullStrategy::addListener(std::shared_ptr<IVisitToTimedLocationCallback> callback,
                                                   std::shared_ptr<IOperationDispatcher> queue) {
  // A null callback is ignored and a null queue means the SDK queue, so every stored listener has
  // both. Adding the same callback twice stores two entries, and it hears visitComplete() twice.
  if (!callback) return;
  if (!queue) queue = sdkQueue_;
  onSdkQueue([callback, queue](VisitToTimedLocationPullStrategy& self) {
    self.listeners_.push_back({callback, queue});
  });
}

void VisitToTimedLocationPullStrategy::removeListener(const std::shared_ptr<IVisitToTimedLocationCallback>& callback) {
  onSdkQueue([callback](VisitToTimedLocationPullStrategy& self) {
    // Matching is by pointer equality and removes every entry for that callback.
    std::erase_if(self.listeners_, [&](const Listener& l) { return l.callback == callback; });
  });
}

void VisitToTimedLocationPullStrategy::visitOccured(const Visit& visit) {
  const Configuration config = configManager_->getConfiguration();
  auto defaults = platform().defaults;
  // The region check runs only when skipNaCheck is present and false. A visit outside the region
  // stores the flag and the disable start time and starts no pull.
  if (config.skipNaCheck.has_value() && !*config.skipNaCheck &&
      !regionChecker_->isCoordInRegion(visit.latitude, visit.longitude, Region::unitedStates)) {
    defaults->setBool(keys::kIsUserInUs, false);
    defaults->setObject(keys::kOneDayDisableStartMark, PlistValue(AppClock::now()));
    MURRO_TRACE(kPullFunction, "Region not valid");
    return;
  }
  defaults->setBool(keys::kIsUserInUs, true);
  std::weak_ptr<VisitToTimedLocationPullStrategy> weak = weak_from_this();
  // The pull is always dispatched, even from the SDK queue, and is dropped if the strategy is
  // gone.
  sdkQueue_->dispatch([weak, visit] {
    if (auto self = weak.lock()) self->pull(visit);
  });
}

Visit VisitToTimedLocationPullStrategy::obfuscatedCopy(const Visit& visit) const {
  double latitude = visit.latitude;
  double longitude = visit.longitude;
  // The decision uses the original coordinates. The copy records whether it was coarsened and
  // takes the current time as its own timestamp.
  const bool obfuscated = degreesObfuscator_->shouldObfuscate(Location(latitude, longitude));
  if (obfuscated) {
    latitude = DegreesObfuscator::obfuscate(latitude);
    longitude = DegreesObfuscator::obfuscate(longitude);
  }
  return Visit(latitude, longitude, visit.accuracy, visit.arrivalDate, visit.departureDate, visit.correlationId,
               visit.visitId, visit.parentCorrelationId, obfuscated, visit.precise, AppClock::now(), false);
}

void VisitToTimedLocationPullStrategy::pull(const Visit& visit) {
  MURRO_TRACE(kPullFunction, "Pulling Sensors");
  notifySdkActivity([&visit](ISdkActivityObserver& o) { o.sensorPullStarted(visit.visitId); });
  // Any pull still running is ended first without telling listeners, which also cancels its timer.
  shutAllSensorsDown();
  visitRecorder_->saveVisit(visit, nullptr);
  eventRecorder_->write(EventType::demographicData, storedDemographicData());

  // Only precise positions are coarsened: an approximate one is already coarse.
  const bool precise = locationManager_->getDeviceLocationPermissionAccuracy() == VisitLocationPrecisionType::precise;
  EventDetails details = (precise ? obfuscatedCopy(visit) : visit).getDetails();
  // The boolean precise field becomes location_permission text: true gives "Precise" and false
  // gives "Approximate". A missing or non-boolean field leaves the details unchanged.
  if (auto it = details.find("precise"); it != details.end() && it->second.isBool()) {
    const bool isPrecise = *it->second.asBool();
    details.erase(it);
    details["location_permission"] = isPrecise ? "Precise" : "Approximate";
  }
  eventRecorder_->write(EventType::visit, std::move(details));

  const Configuration config = configManager_->getConfiguration();
  // An absent setting falls back to the default configuration, then to true. When collection is
  // off, a departure still records its events and then ends at once, so listeners still hear
  // visitComplete().
  const bool collectDepartureData = config.collectDepartureData.value_or(
      ConfigurationManager::defaultConfiguration().collectDepartureData.value_or(true));
  if (visit.type() == VisitType::departure && !collectDepartureData) {
    shutDownWithNotification();
    return;
  }

  sensorPullingManager_->start(SensorPullContext(visit.correlationId, visit.visitId, visit.parentCorrelationId));
  pullStartTime_ = AppClock::now();
  pulling_ = true;
  // Each pull takes a new number, and the timer captures it, so a firing from an earlier pull is
  // ignored by endPullOnTime().
  const std::uint64_t thisPull = ++pullNumber_;
  locationManager_->requestLocationUpdatesWith(
      std::make_shared<LocationRequest>(kLocationAccuracyBest, shared_from_this()));

  // Fixes may stop (the receiver resting, the source gone): the pull then
  // ends on its own interval, so the visit's file is closed and its events
  // go out. With the interval off it ends at its first fix, as before.
  const double interval = pullInterval();
  if (interval > 0) {
    auto dispatch = platform().dispatch;
    std::weak_ptr<VisitToTimedLocationPullStrategy> weak = weak_from_this();
    pullTimer_ =
        dispatch->scheduleTimer(*pullStartTime_ + secondsDuration(interval), dispatch->mainQueue(), [weak, thisPull] {
          if (auto self = weak.lock()) self->endPullOnTime(thisPull);
        });
  }
}

double VisitToTimedLocationPullStrategy::pullInterval() const {
  const Configuration config = configManager_->getConfiguration();
  // The configured value wins, then the default configuration's value, then 120 seconds.
  return config.locationPullInterval.value_or(
      ConfigurationManager::defaultConfiguration().locationPullInterval.value_or(120));
}

void VisitToTimedLocationPullStrategy::endPullOnTime(std::uint64_t pull) {
  onSdkQueue([pull](VisitToTimedLocationPullStrategy& self) {
    // A later visit's pull has its own interval; this one has already ended.
    if (!self.pulling_ || self.pullNumber_ != pull) return;
    MURRO_TRACE(kPullFunction, "Pull interval over, shutting down all sensors.");
    self.shutDownWithNotification();
  });
}

void VisitToTimedLocationPullStrategy::onLocationChanged(const LocationChangedArgs&) {
  onSdkQueue([](VisitToTimedLocationPullStrategy& self) {
    // Fixes already on their way when a pull ended belong to no pull; ending
    // it again would tell the listeners twice.
    if (!self.pulling_) return;
    const double interval = self.pullInterval();
    if (!self.pullStartTime_) {
      MURRO_TRACE_ERROR("onLocationChanged(_:)",
                        "Stopping location updates, pullStartTime not initialized, shutting down all sensors.");
      self.shutDownWithNotification();
      return;
    }
    const auto elapsed = AppClock::now() - *self.pullStartTime_;
    // A fix ends the pull only once more than the interval has passed. With 120 s, a fix at 90 s
    // keeps the pull running and one at 121 s ends it; with 0, any fix after the start ends it.
    if (std::chrono::duration<double>(elapsed).count() > interval) self.shutDownWithNotification();
  });
}

// The sensor pulling manager traces its own stop.
void VisitToTimedLocationPullStrategy::shutAllSensorsDown() {
  // This is cleared first, so fixes and timer firings still queued find no pull and do nothing.
  pulling_ = false;
  if (pullTimer_) pullTimer_->cancel();
  pullTimer_.reset();
  sensorPullingManager_->stop();
  locationManager_->removeLocationUpdatesFor(shared_from_this());
  // The visit's files are flushed on every shutdown, whether or not listeners are notified.
  eventRecorder_->flushFilesAfterVisit();
}

void VisitToTimedLocationPullStrategy::shutDownWithNotification() {
  shutAllSensorsDown();
  for (const auto& listener : listeners_) {
    auto callback = listener.callback;
    // Each listener hears visitComplete() on the queue it registered with. The callback is
    // captured by value, so a removal after this point does not cancel the dispatched call.
    listener.queue->dispatch([callback] { callback->visitComplete(); });
  }
}

}  // namespace murro
