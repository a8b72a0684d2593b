#pragma once
// The location service as the sensing components use it: a class-level
// authorization state, and location managers that each drive one kind of
// monitoring and report to one delegate. Written from what the components
// need, so a host platform, the simulator and tests can all provide it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"

namespace murro {

enum class AccuracyAuthorization { fullAccuracy, reducedAccuracy };

// Raw values matter: the components compare against 2 (denied) and 3 (always).
enum class LocationAuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorizedAlways = 3,
  authorizedWhenInUse = 4,
};

// One position fix. Negative horizontal accuracy means the fix is invalid;
// negative course or speed means unknown, as platforms report them.
struct LocationFix {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double horizontalAccuracy = 0;
  double verticalAccuracy = -1;
  double course = -1;
  double speed = -1;
  Date timestamp{};
};

// The departure date of a visit still in progress.
inline Date distantFutureDate() { return dateFromReferenceSeconds(63113904000.0); }
// The arrival of a visit whose start is unknown: 0001-01-01 00:00:00 UTC, a
// date every reader of the event texts can still parse (Date::min() would be
// written as a year of -290308).
inline Date distantPastDate() { return dateFromReferenceSeconds(-63113904000.0); }

struct PlatformVisit {
  double latitude = 0;
  double longitude = 0;
  double horizontalAccuracy = 0;
  Date arrivalDate{};
  Date departureDate = distantFutureDate();
};

struct LocationError {
  int code = 0;  // 0: location unknown, 1: denied, other values are transient
  std::string message;
};

// Callbacks arrive on a platform thread (the simulator's loop in pellik-sim);
// receivers hop to their own queue before touching state.
class ILocationManagerDelegate {
 public:
  virtual ~ILocationManagerDelegate() = default;
  virtual void didChangeAuthorization(LocationAuthorizationStatus status) = 0;
  virtual void didUpdateLocations(const std::vector<LocationFix>& fixes) = 0;
  virtual void didFailWithError(const LocationError& error) = 0;
  virtual void didVisit(const PlatformVisit& visit) = 0;
};

class IPlatformLocationManager {
 public:
  virtual ~IPlatformLocationManager() = default;
  // Held weakly: a delegate that is gone simply stops receiving.
  virtual void setDelegate(std::weak_ptr<ILocationManagerDelegate> delegate) = 0;
  virtual void clearDelegate() = 0;
  virtual void setDesiredAccuracy(double metres) = 0;
  virtual double desiredAccuracy() const = 0;
  virtual void setPausesLocationUpdatesAutomatically(bool pauses) = 0;
  virtual void setAllowsBackgroundLocationUpdates(bool allows) = 0;
  virtual bool canRequestAlwaysAuthorization() const = 0;
  virtual void requestAlwaysAuthorization() = 0;
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
  virtual void startMonitoringSignificantLocationChanges() = 0;
  virtual void stopMonitoringSignificantLocationChanges() = 0;
  virtual void startMonitoringVisits() = 0;
  virtual void stopMonitoringVisits() = 0;
  virtual AccuracyAuthorization accuracyAuthorization() const = 0;
  // The most recent fix this manager delivered, if any.
  virtual std::optional<LocationFix> location() const = 0;
};

class ILocationService {
 public:
  virtual ~ILocationService() = default;
  virtual LocationAuthorizationStatus authorizationStatus() const = 0;
  virtual AccuracyAuthorization accuracyAuthorization() const = 0;
  virtual bool locationServicesEnabled() const = 0;
  virtual std::shared_ptr<IPlatformLocationManager> makeManager() = 0;
};

}  // namespace murro
