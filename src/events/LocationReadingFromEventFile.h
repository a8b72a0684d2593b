#pragma once
// A location fix as read back out of an event file's `location` line, with
// the visit ids it was recorded under.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"

namespace murro {

struct LocationReadingFromEventFile {
  double latitude = 0;
  double longitude = 0;
  Date eventDate{};
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  double altitude = 0;
  double course = 0;
  double speed = 0;
  std::optional<Date> timestamp;  // none when "event_date" did not parse
  bool significantChange = false;
  bool visit = false;
  std::string correlationId;
  std::string parentCorrelationId;
  std::int64_t visitId = 0;
  bool obfuscated = false;
};

}  // namespace murro
