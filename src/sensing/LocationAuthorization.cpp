/*
 * Helpers shared by the location components: an authorization gate that asks for "always" at most
 * once per start, a failure handler that records why location stopped, and background-monitoring
 * setup.
 */
#include "sensing/LocationAuthorization.h"

#include "events/ISdkEventRecorder.h"

namespace murro {

bool isAuthorizedAlwaysOrAsk(LocationAuthorizationStatus status, IPlatformLocationManager& manager,
                             bool& askedThisStart) {
  if (status == LocationAuthorizationStatus::authorizedAlways) return true;
  // Already asked this start: returns false without asking or recording again.
  if (askedThisStart) return false;
  if (manager.canRequestAlwaysAuthorization()) {
    askedThisStart = true;
    manager.requestAlwaysAuthorization();
  } else if (auto recorder = sharedEventRecorder()) {
    recorder->write(EventType::locationNotAuthorized, EventDetails{});
  }
  return false;
}

void handleLocationFailure(const ILocationServicesHelper& services, const std::string& source) {
  auto recorder = sharedEventRecorder();
  if (!recorder) return;
  const bool enabled = services.locationServicesEnabled();
  // With services on, statuses other than denied (restricted, not determined, authorized) record
  // nothing.
  if (enabled && services.locationAuthorizationStatus() == LocationAuthorizationStatus::denied) {
    recorder->write(EventType::locationDenied, EventDetails{{"source", source}});
  } else if (!enabled) {
    recorder->write(EventType::locationOff, EventDetails{{"source", source}});
  }
}

void prepareForBackgroundMonitoring(IPlatformLocationManager& manager) {
  manager.setPausesLocationUpdatesAutomatically(false);
  manager.setAllowsBackgroundLocationUpdates(true);
}

}  // namespace murro
