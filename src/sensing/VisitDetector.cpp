/*
 * Receives the platform's visit callbacks as its location delegate, filters and enriches them, and
 * hands each resulting Visit to weakly held listeners. Listener changes, authorization and
 * delivery all run through onQueue() on the dispatch queue, so listeners_ and askedForAlways_ are
 * touched only there. Fake visit values sit behind their own mutex for the host's test trigger.
 * Monitoring starts when a listener is added and exactly one live listener remains, and stops when
 * the last live listener is removed. A process-wide instance can be stored and read under a mutex.
 */
#include "sensing/VisitDetector.h"

#include <algorithm>

#include "app/AppClock.h"
#include "base/Uuid.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "sensing/LocationAuthorization.h"
#include "sensing/LocationManager.h"

namespace murro {
namespace {

std::mutex& instanceMutex() {
  // The mutex is allocated once and never freed, so it stays usable even from code that runs
  // during static destruction.
  static auto* m = new std::mutex();
  return *m;
}
// The slot is heap-held for the same reason, and instance() and setInstance() only touch it while
// holding instanceMutex().
std::shared_ptr<VisitDetector>& instanceSlot() {
  static auto* slot = new std::shared_ptr<VisitDetector>();
  return *slot;
}

// Approximate positions are only wanted when the configuration allows them;
// a configuration without the feature falls back to the built-in default.
bool approximateLocationsRefused(const Configuration& config) {
  auto feature = config.approximateLocations ? config.approximateLocations
                                             : ConfigurationManager::defaultConfiguration().approximateLocations;
  // A feature missing from the live configuration is looked up in the default one. Only an
  // explicit enabled == false refuses: a missing feature or an unset enabled value both return
  // false, so reduced-accuracy visits still pass.
  return feature && feature->enabled.has_value() && !*feature->enabled;
}

}  // namespace

VisitDetector::VisitDetector(std::shared_ptr<IPlatformLocationManager> manager,
                             std::shared_ptr<IConcurrentVisitDefaults> visitDefaults,
                             std::shared_ptr<IOperationDispatcher> dispatcher,
                             std::shared_ptr<IConfigurationManager> configManager,
                             std::shared_ptr<ILocationServicesHelper> services)
    : locationManager_(std::move(manager)),
      concurrentVisitDefaults_(std::move(visitDefaults)),
      dispatchQueue_(std::move(dispatcher)),
      configManager_(configManager ? std::move(configManager) : ConfigurationManager::instance()),
      services_(services ? std::move(services) : std::make_shared<LocationServicesHelper>()) {}

std::shared_ptr<VisitDetector> VisitDetector::instance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  return instanceSlot();
}

void VisitDetector::setInstance(std::shared_ptr<VisitDetector> detector) {
  std::lock_guard<std::mutex> lock(instanceMutex());
  instanceSlot() = std::move(detector);
}

void VisitDetector::setFakeVisitValues(FakeVisitValues values) {
  std::lock_guard<std::mutex> lock(fakeMutex_);
  fake_ = std::move(values);
}

FakeVisitValues VisitDetector::fakeVisitValues() const {
  std::lock_guard<std::mutex> lock(fakeMutex_);
  return fake_;
}

void VisitDetector::onQueue(std::function<void(VisitDetector&)> work) {
  // Work holds only a weak reference, so work still queued when the detector is destroyed is
  // dropped rather than run.
  std::weak_ptr<VisitDetector> weak = weak_from_this();
  dispatchQueue_->dispatch([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Listeners that are gone do not count: a stale entry must neither keep
// monitoring on nor keep the next listener from starting it.
std::size_t VisitDetector::liveListenerCount() const {
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [](const auto& l) { return !l.expired(); }));
}

void VisitDetector::sendVisitNotificationsTo(std::shared_ptr<IVisitCallback> callback) {
  std::weak_ptr<IVisitCallback> weakCallback = callback;
  onQueue([weakCallback](VisitDetector& self) {
    self.listeners_.push_back(weakCallback);
    // Monitoring starts when this push leaves exactly one live listener. A second live listener
    // makes the count 2, so it does not call start() again.
    if (self.liveListenerCount() == 1) self.start();
  });
}

void VisitDetector::stopSendingVisitNotificationsTo(const std::shared_ptr<IVisitCallback>& callback) {
  std::weak_ptr<IVisitCallback> weakCallback = callback;
  onQueue([weakCallback](VisitDetector& self) {
    // Entries are compared by owner rather than by locking them. Every entry for the callback is
    // removed, so a callback added twice and removed once leaves none.
    std::erase_if(self.listeners_,
                  [&](const auto& l) { return !l.owner_before(weakCallback) && !weakCallback.owner_before(l); });
    if (self.liveListenerCount() == 0) self.stop();
  });
}

void VisitDetector::start() {
  MURRO_TRACE("start()", "start()");
  locationManager_->setDelegate(weak_from_this());
  prepareForBackgroundMonitoring(*locationManager_);
  // The delegate is set and the status is read on the caller's thread; only the authorization step
  // is queued.
  const auto status = services_->locationAuthorizationStatus();
  onQueue([status](VisitDetector& self) {
    // Each start clears askedForAlways_ before authorize() passes it to the helper, so a value
    // left from an earlier start does not carry over.
    self.askedForAlways_ = false;
    self.authorize(status);
  });
}

void VisitDetector::stop() {
  MURRO_TRACE("stop()", "stop()");
  // Unlike start(), stopping is not queued: both monitors stop on the caller's thread at once.
  locationManager_->stopMonitoringVisits();
  locationManager_->stopMonitoringSignificantLocationChanges();
}

void VisitDetector::authorize(LocationAuthorizationStatus status) {
  // Both monitors start together, and only when the helper accepts the status.
  // didChangeAuthorization() comes back here, so a later grant still starts monitoring.
  if (!isAuthorizedAlwaysOrAsk(status, *locationManager_, askedForAlways_)) return;
  MURRO_TRACE("start()", "start monitoring visits");
  locationManager_->startMonitoringVisits();
  locationManager_->startMonitoringSignificantLocationChanges();
}

void VisitDetector::didChangeAuthorization(LocationAuthorizationStatus status) {
  onQueue([status](VisitDetector& self) { self.authorize(status); });
}

void VisitDetector::didFailWithError(const LocationError&) {
  onQueue([](VisitDetector& self) { handleLocationFailure(*self.services_, "VisitDetector"); });
}

void VisitDetector::didVisit(const PlatformVisit& visit) {
  // This check runs on the delegate's thread before anything is queued. A reduced-accuracy visit
  // is dropped when the configuration refuses approximate positions; a precise visit always goes
  // through.
  if (locationManager_->accuracyAuthorization() == AccuracyAuthorization::reducedAccuracy &&
      approximateLocationsRefused(configManager_->getConfiguration()))
    return;
  onQueue([visit](VisitDetector& self) { self.deliver(visit); });
}

void VisitDetector::deliver(const PlatformVisit& platformVisit) {
  MURRO_TRACE("locationManager(_:didVisit:)", "SDK has detected Visit.  Running didVisit");
  double latitude = platformVisit.latitude;
  double longitude = platformVisit.longitude;
  double accuracy = platformVisit.horizontalAccuracy;
  Date arrival = platformVisit.arrivalDate;
  Date departure = platformVisit.departureDate;
  const FakeVisitValues fake = fakeVisitValues();
  // Fake values replace a visit only when the platform reported exactly (0, 0) and all five values
  // are set. If any one is missing, the (0, 0) visit is delivered as it is.
  if (latitude == 0 && longitude == 0 && fake.latitude && fake.longitude && fake.accuracy && fake.arrivalDate &&
      fake.departureDate) {
    MURRO_TRACE("locationManager(_:didVisit:)", "Faked Visit is detected");
    latitude = *fake.latitude;
    longitude = *fake.longitude;
    accuracy = *fake.accuracy;
    arrival = *fake.arrivalDate;
    departure = *fake.departureDate;
  }
  // A departure equal to distantFutureDate() counts as an arrival: the visit keeps
  // Visit::noDeparture and takes the arrival parent correlation id.
  const bool departed = departure != distantFutureDate();
  // Each delivered visit gets a fresh correlation id, while visitId comes from the shared visit
  // defaults.
  const std::string correlationId = makeUuidString();
  const std::string visitId = concurrentVisitDefaults_->getVisitId();
  const std::string parentCorrelationId =
      concurrentVisitDefaults_->getParentCorrelationId(departed ? VisitType::departure : VisitType::arrival);
  const bool precise = locationPrecisionOf(*locationManager_) == VisitLocationPrecisionType::precise;
  const Visit visit(latitude, longitude, accuracy, arrival, departed ? departure : Visit::noDeparture, correlationId,
                    visitId, parentCorrelationId, false, precise, AppClock::now(), false);
  notifySdkActivity([&](ISdkActivityObserver& o) { o.visitOccurred(visitId, departed, arrival, departure); });
  // Listeners are walked from a copy, and any whose owner is gone is skipped.
  const auto listeners = listeners_;
  for (const auto& weak : listeners)
    if (auto listener = weak.lock()) listener->visitOccured(visit);
}

}  // namespace murro
