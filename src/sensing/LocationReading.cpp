#include "sensing/ILocationManager.h"

namespace murro {

LocationReading::LocationReading(const LocationFix& fix, bool significantChange)
    : latitude(fix.latitude),
      longitude(fix.longitude),
      eventDate(fix.timestamp),
      timestamp(fix.timestamp),
      horizontalAccuracy(fix.horizontalAccuracy),
      verticalAccuracy(fix.verticalAccuracy),
      altitude(fix.altitude),
      course(fix.course),
      speed(fix.speed),
      significantChange(significantChange) {}

const char* rawValue(VisitLocationPrecisionType precision) {
  switch (precision) {
    case VisitLocationPrecisionType::precise: return "Precise";
    case VisitLocationPrecisionType::approximate: return "Approximate";
    case VisitLocationPrecisionType::unknown: break;
  }
  return "Unknown";
}

}  // namespace murro
