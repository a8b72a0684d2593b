/*
 * Reports the user's location grants: the authorization status mapped to LocationRequestStatus,
 * the accuracy grant, and the two combined. A process-wide instance is built once, with its own
 * platform manager and a fresh services helper.
 */
#include "sensing/LocationPermissionChecker.h"

#include <mutex>

#include "platform/Platform.h"

namespace murro {

LocationPermissionChecker::LocationPermissionChecker(std::shared_ptr<IPlatformLocationManager> manager,
                                                     std::shared_ptr<ILocationServicesHelper> services)
    : manager_(std::move(manager)), services_(std::move(services)) {}

std::shared_ptr<LocationPermissionChecker> LocationPermissionChecker::instance() {
  static std::once_flag once;
  // Points to a heap shared_ptr that is never deleted, so `instance()` stays valid through static
  // destruction.
  static std::shared_ptr<LocationPermissionChecker>* shared = nullptr;
  // `call_once` makes concurrent first calls build a single instance.
  std::call_once(once, [] {
    pinPlatform();  // it keeps a manager of this platform's location service
    shared = new std::shared_ptr<LocationPermissionChecker>(std::make_shared<LocationPermissionChecker>(
        platform().location->makeManager(), std::make_shared<LocationServicesHelper>()));
  });
  return *shared;
}

std::optional<bool> LocationPermissionChecker::isPrecisionLocationOn() {
  // Always returns a value here, so the `value_or(true)` fallback below never applies to this
  // class. Reduced accuracy, or any setting other than full, yields false.
  return manager_->accuracyAuthorization() == AccuracyAuthorization::fullAccuracy;
}

bool LocationPermissionChecker::isLocationFullPermissionGranted() {
  // Example: "always" with reduced accuracy gives false, and "when in use" with full accuracy
  // gives false.
  return getLocationRequestStatus() == LocationRequestStatus::always && isPrecisionLocationOn().value_or(true);
}

LocationRequestStatus LocationPermissionChecker::getLocationRequestStatus() {
  switch (services_->locationAuthorizationStatus()) {
    case LocationAuthorizationStatus::authorizedAlways:
      return LocationRequestStatus::always;
    case LocationAuthorizationStatus::authorizedWhenInUse:
      return LocationRequestStatus::whenInUse;
    case LocationAuthorizationStatus::denied:
    // Restricted is reported the same as denied.
    case LocationAuthorizationStatus::restricted:
      return LocationRequestStatus::denied;
    case LocationAuthorizationStatus::notDetermined:
      break;
  }
  // Not determined, and any status not listed, land here as notRequested.
  return LocationRequestStatus::notRequested;
}

}  // namespace murro
