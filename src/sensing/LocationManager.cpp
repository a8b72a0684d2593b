/*
 * Runs one platform location manager on behalf of many LocationRequests, with all bookkeeping on a
 * single dispatch queue. Adding or removing requests triggers `recompute`, which starts the
 * platform at the smallest desired accuracy among open requests, or stops it when none remain.
 * Platform delegate callbacks hop onto the queue too. There, authorization is rechecked and each
 * fix becomes a LocationReading delivered to every request's callback. The manager must be owned
 * by a shared_ptr, since both `onQueue` and the delegate use `weak_from_this`.
 */
#include "sensing/LocationManager.h"

#include <algorithm>

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "sensing/LocationAuthorization.h"

namespace murro {

LocationManager::LocationManager(std::shared_ptr<IPlatformLocationManager> manager,
                                 std::shared_ptr<IOperationDispatcher> dispatcher,
                                 std::shared_ptr<ILocationServicesHelper> services)
    : mgr_(std::move(manager)),
      dispatchQueue_(std::move(dispatcher)),
      services_(services ? std::move(services) : std::make_shared<LocationServicesHelper>()) {}

void LocationManager::onQueue(std::function<void(LocationManager&)> work) {
  // Held weakly: a manager that is gone drops the work.
  std::weak_ptr<LocationManager> weak = weak_from_this();
  dispatchQueue_->dispatch([weak, work = std::move(work)] {
    // Without shared_ptr ownership `weak_from_this` is empty and every queued piece of work is
    // dropped here.
    if (auto self = weak.lock()) work(*self);
  });
}

void LocationManager::requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) {
  if (!request) return;
  onQueue([request](LocationManager& self) {
    // Erasing before pushing moves a request already present (compared by pointer) to the end
    // instead of adding it twice.
    std::erase(self.requests_, request);
    self.requests_.push_back(request);
    self.recompute();
  });
}

void LocationManager::removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) {
  onQueue([callback](LocationManager& self) {
    // Every request holding this callback pointer goes, not just the first.
    std::erase_if(self.requests_, [&](const auto& r) { return r->locationCallback == callback; });
    self.recompute();
  });
}

void LocationManager::recompute() {
  // A smaller desired accuracy is finer, so the minimum wins, and `kLocationAccuracyBest` (-1)
  // beats any positive value. Example: requests at 100 and 10 run at 10; removing the 10 one
  // restarts at 100.
  auto finest = std::min_element(requests_.begin(), requests_.end(), [](const auto& a, const auto& b) {
    return a->desiredAccuracy < b->desiredAccuracy;  // the first of equals wins
  });
  if (finest == requests_.end()) {
    // No requests are left, so updates stop and the delegate is cleared.
    stopOnQueue();
    return;
  }
  // If the finest accuracy is already running, nothing restarts and authorization is not asked
  // again.
  if (currentAccuracy_ == (*finest)->desiredAccuracy) return;
  startOnQueue((*finest)->desiredAccuracy);
}

void LocationManager::start(double accuracy) {
  // Runs inline when already on the queue, so a call from queued work takes effect before that
  // work continues.
  if (dispatchQueue_->isCurrent()) {
    startOnQueue(accuracy);
  } else {
    onQueue([accuracy](LocationManager& self) { self.startOnQueue(accuracy); });
  }
}

void LocationManager::stop() {
  if (dispatchQueue_->isCurrent()) {
    stopOnQueue();
  } else {
    onQueue([](LocationManager& self) { self.stopOnQueue(); });
  }
}

void LocationManager::startOnQueue(double accuracy) {
  // Setting `currentAccuracy_` here is what lets a later authorization change start updates.
  currentAccuracy_ = accuracy;
  mgr_->setDesiredAccuracy(accuracy);
  mgr_->setDelegate(weak_from_this());
  prepareForBackgroundMonitoring(*mgr_);
  // Reset on each start so that each start may ask for "always" once.
  askedForAlways_ = false;
  authorize(services_->locationAuthorizationStatus());
}

void LocationManager::stopOnQueue() {
  currentAccuracy_.reset();
  // Stopping drops every request, including through the public `stop()`, so callers must request
  // again afterwards.
  requests_.clear();
  mgr_->stopUpdatingLocation();
  mgr_->clearDelegate();
}

void LocationManager::authorize(LocationAuthorizationStatus status) {
  // Updates start only under "always"; otherwise the user's answer comes back through
  // `didChangeAuthorization`.
  if (!isAuthorizedAlwaysOrAsk(status, *mgr_, askedForAlways_)) return;
  MURRO_TRACE("start(_:)", "start updating location");
  mgr_->startUpdatingLocation();
}

void LocationManager::didChangeAuthorization(LocationAuthorizationStatus status) {
  onQueue([status](LocationManager& self) {
    // Without an open request there is nothing to start; the next request asks again.
    if (self.currentAccuracy_) self.authorize(status);
  });
}

void LocationManager::didUpdateLocations(const std::vector<LocationFix>& fixes) {
  // `fixes` is captured by value, so the work owns its copy when it runs later on the queue.
  onQueue([fixes](LocationManager& self) {
    std::vector<LocationReading> readings;
    readings.reserve(fixes.size());
    for (const auto& fix : fixes) readings.emplace_back(fix, false);
    // A callback may add or remove requests; it does so through the queue, so
    // the list cannot change under this loop, but a copy keeps that obvious.
    const auto requests = self.requests_;
    for (const auto& request : requests) {
      if (!request->locationCallback) continue;
      // Requests are walked in the order they were added (or re-added), and each callback gets
      // every fix in order, one LocationChangedArgs per fix.
      for (const auto& reading : readings) request->locationCallback->onLocationChanged(LocationChangedArgs(reading));
    }
  });
}

void LocationManager::didFailWithError(const LocationError&) {
  onQueue([](LocationManager& self) { handleLocationFailure(*self.services_, "LocationManager"); });
}

VisitLocationPrecisionType LocationManager::getDeviceLocationPermissionAccuracy() { return locationPrecisionOf(*mgr_); }

// Any accuracy authorization other than the two listed maps to unknown.
VisitLocationPrecisionType locationPrecisionOf(const IPlatformLocationManager& manager) {
  switch (manager.accuracyAuthorization()) {
    case AccuracyAuthorization::fullAccuracy:
      return VisitLocationPrecisionType::precise;
    case AccuracyAuthorization::reducedAccuracy:
      return VisitLocationPrecisionType::approximate;
  }
  return VisitLocationPrecisionType::unknown;
}

std::optional<LocationReading> LocationManager::location() {
  // Reads the platform's last fix directly, off the queue, whether or not updates are running.
  auto fix = mgr_->location();
  if (!fix) return std::nullopt;
  return LocationReading(*fix, false);
}

}  // namespace murro
