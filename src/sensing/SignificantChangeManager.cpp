/*
 * Wraps the platform location manager's significant-change monitoring and hands each reported fix
 * to the registered callbacks. Changes to its own state go through onQueue onto the dispatcher, so
 * they run serially there and are skipped once the manager is destroyed. That state is the
 * callback list, the start time and the always-authorization flag. start() sets the manager as the
 * delegate and reads the authorization status, then on the queue starts monitoring when authorize
 * allows it. stop() stops monitoring directly, without going through the queue.
 */
#include "sensing/SignificantChangeManager.h"

#include <algorithm>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "sensing/LocationAuthorization.h"

namespace murro {

SignificantChangeManager::SignificantChangeManager(std::shared_ptr<IPlatformLocationManager> manager,
                                                   bool fireOnFirstTimeStartup,
                                                   std::shared_ptr<IOperationDispatcher> dispatcher,
                                                   std::shared_ptr<ILocationServicesHelper> services)
    : locationManager_(std::move(manager)),
      fireOnFirstTimeStartup_(fireOnFirstTimeStartup),
      dispatchQueue_(std::move(dispatcher)),
      services_(services ? std::move(services) : std::make_shared<LocationServicesHelper>()) {}

void SignificantChangeManager::onQueue(std::function<void(SignificantChangeManager&)> work) {
  std::weak_ptr<SignificantChangeManager> weak = weak_from_this();
  dispatchQueue_->dispatch([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void SignificantChangeManager::addCallback(std::shared_ptr<ILocationCallback> callback) {
  onQueue([callback](SignificantChangeManager& self) { self.callbacks_.push_back(callback); });
}

void SignificantChangeManager::removeCallback(const std::shared_ptr<ILocationCallback>& callback) {
  // This removes every entry equal to the pointer, so a callback added twice is removed in one
  // call.
  onQueue([callback](SignificantChangeManager& self) { std::erase(self.callbacks_, callback); });
}

void SignificantChangeManager::start() {
  MURRO_TRACE("start()", "start()");
  const Date now = AppClock::now();
  locationManager_->setDelegate(weak_from_this());
  prepareForBackgroundMonitoring(*locationManager_);
  // The status is read on the calling thread and applied later on the queue.
  const auto status = services_->locationAuthorizationStatus();
  // The start time is set on the queue, ahead of the fixes the start itself
  // causes, which the platform reports only once monitoring runs.
  onQueue([now, status](SignificantChangeManager& self) {
    self.startTime_ = now;
    // The flag is reset on each start and then handed to isAuthorizedAlwaysOrAsk together with the
    // status.
    self.askedForAlways_ = false;
    self.authorize(status);
  });
}

void SignificantChangeManager::stop() {
  MURRO_TRACE("stop()", "stop()");
  locationManager_->stopMonitoringSignificantLocationChanges();
}

void SignificantChangeManager::authorize(LocationAuthorizationStatus status) {
  if (isAuthorizedAlwaysOrAsk(status, *locationManager_, askedForAlways_))
    locationManager_->startMonitoringSignificantLocationChanges();
}

void SignificantChangeManager::didChangeAuthorization(LocationAuthorizationStatus status) {
  onQueue([status](SignificantChangeManager& self) { self.authorize(status); });
}

bool SignificantChangeManager::shouldFireCallback() const {
  // For example, with fireOnFirstTimeStartup false and a start at time T, fixes are dropped until
  // now passes T plus kStartupGrace. Before any start, every fix passes.
  if (fireOnFirstTimeStartup_ || !startTime_) return true;
  return AppClock::now() > *startTime_ + kStartupGrace;
}

void SignificantChangeManager::didUpdateLocations(const std::vector<LocationFix>& fixes) {
  onQueue([fixes](SignificantChangeManager& self) {
    MURRO_TRACE("locationManager(_:didUpdateLocations:)", "significant change");
    if (!self.shouldFireCallback()) {
      MURRO_TRACE("locationManager(_:didUpdateLocations:)", "significant change blocked");
      return;
    }
    const auto callbacks = self.callbacks_;
    for (const auto& fix : fixes) {
      // Every fix is turned into a reading and delivered in order to each non-null callback in the
      // copied list.
      const LocationReading reading(fix, true);
      for (const auto& callback : callbacks)
        if (callback) callback->onLocationChanged(LocationChangedArgs(reading));
    }
  });
}

void SignificantChangeManager::didFailWithError(const LocationError&) {
  // The error itself is unused, and the failure is handled through the services helper.
  onQueue([](SignificantChangeManager& self) { handleLocationFailure(*self.services_, "SignificantChangeManager"); });
}

}  // namespace murro
