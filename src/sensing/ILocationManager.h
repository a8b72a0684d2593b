#pragma once
// Continuous location fixes for whoever holds an open request, and the
// readings they carry.
#include <memory>
#include <optional>
#include <string>

#include "base/Date.h"
#include "events/ISdkEventRecorder.h"
#include "platform/LocationService.h"
#include "visits/Location.h"

namespace murro {

class DegreesObfuscator;

// One fix as the SDK records it: a point (with its geodesic distances) and
// what the fix said about it.
class LocationReading : public Location {
 public:
  LocationReading() = default;
  LocationReading(const LocationFix& fix, bool significantChange);

  Date eventDate{};
  std::optional<Date> timestamp;
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  double altitude = 0;
  double course = 0;
  double speed = 0;
  bool significantChange = false;
  bool visit = false;

  // The `location` event's details: the position (coarsened when the shared
  // coarsener says so), accuracies, motion, dates and the two flags.
  EventDetails getDetails() const;
  EventDetails getDetails(DegreesObfuscator& obfuscator) const;
};

class LocationChangedArgs {
 public:
  explicit LocationChangedArgs(LocationReading reading) : reading(std::move(reading)) {}
  LocationReading reading;
};

class ILocationCallback {
 public:
  virtual ~ILocationCallback() = default;
  virtual void onLocationChanged(const LocationChangedArgs& args) = 0;
};

// Compared by identity: the same object added twice is one request.
class LocationRequest {
 public:
  LocationRequest(double desiredAccuracy, std::shared_ptr<ILocationCallback> callback)
      : desiredAccuracy(desiredAccuracy), locationCallback(std::move(callback)) {}
  double desiredAccuracy;
  std::shared_ptr<ILocationCallback> locationCallback;
};

enum class VisitLocationPrecisionType { precise, approximate, unknown };
// "Precise", "Approximate", "Unknown".
const char* rawValue(VisitLocationPrecisionType precision);

class ILocationManager {
 public:
  virtual ~ILocationManager() = default;
  virtual void requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) = 0;
  virtual void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) = 0;
  virtual VisitLocationPrecisionType getDeviceLocationPermissionAccuracy() = 0;
  virtual std::optional<LocationReading> location() = 0;
  virtual void start(double accuracy) = 0;
  virtual void stop() = 0;
};

}  // namespace murro
