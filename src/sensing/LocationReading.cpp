#include "sensing/ILocationManager.h"

#include <cmath>

#include "app/DateTexts.h"
#include "events/JsonNumber.h"
#include "sensing/DegreesObfuscator.h"

namespace murro {
namespace {

// Shortest round-trip text; a non-finite value (which a fix never carries)
// is written as the platform would describe it rather than dropped.
std::string decimalText(double value) {
  std::string text;
  // When `appendJsonDouble` refuses the value, NaN becomes "nan" and infinities become "inf" or
  // "-inf" by sign.
  if (!appendJsonDouble(text, value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  return text;
}

}  // namespace

// Both `eventDate` and `timestamp` take the fix's timestamp, so a reading built from a fix always
// has `location_timestamp`; `visit` stays false.
LocationReading::LocationReading(const LocationFix& fix, bool significantChange)
    : Location(fix.latitude, fix.longitude),
      eventDate(fix.timestamp),
      timestamp(fix.timestamp),
      horizontalAccuracy(fix.horizontalAccuracy),
      verticalAccuracy(fix.verticalAccuracy),
      altitude(fix.altitude),
      course(fix.course),
      speed(fix.speed),
      significantChange(significantChange) {}

// Uses the shared coarsener, which is created on first use.
EventDetails LocationReading::getDetails() const { return getDetails(*DegreesObfuscator::shared()); }

EventDetails LocationReading::getDetails(DegreesObfuscator& obfuscator) const {
  const bool obfuscated = obfuscator.shouldObfuscate(*this);
  const double lat = obfuscated ? DegreesObfuscator::obfuscate(latitude) : latitude;
  const double lon = obfuscated ? DegreesObfuscator::obfuscate(longitude) : longitude;
  const DateFormatter& formatter = DateTexts::usLocaleFormatter();
  EventDetails details{
      {"latitude", decimalText(lat)},
      {"longitude", decimalText(lon)},
      {"hacc", horizontalAccuracy},
      {"vacc", decimalText(verticalAccuracy)},
      {"event_date", formatter.format(eventDate)},
      {"altitude", altitude},
      {"course", course},
      {"speed", speed},
      {"significant_change", significantChange},
      {"visit", visit},
      {"obfuscated", obfuscated ? "true" : "false"},
  };
  // Only a reading with a timestamp gets `location_timestamp`; a default-constructed one has none.
  if (timestamp) details["location_timestamp"] = formatter.format(*timestamp);
  return details;
}

const char* rawValue(VisitLocationPrecisionType precision) {
  switch (precision) {
    case VisitLocationPrecisionType::precise:
      return "Precise";
    case VisitLocationPrecisionType::approximate:
      return "Approximate";
    case VisitLocationPrecisionType::unknown:
      break;
  }
  // `unknown`, and any value not listed, return "Unknown".
  return "Unknown";
}

}  // namespace murro
