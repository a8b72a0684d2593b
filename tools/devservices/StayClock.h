#pragma once
// The user's clock at a stay: the time zone of the stay's place (found
// offline from its coordinates) and that zone's offset at the moment asked,
// so that nights before a daylight-saving change are judged by the clock the
// user then lived by.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TimeZoneLookup.h"
#include "platform/TzifTimeZone.h"

namespace devservices {

class StayClock {
 public:
  StayClock(pelliksim::TimeZoneLookup lookup, std::string zoneinfoDirectory);
  // None at sea, or when the system's database lacks the zone. Thread-safe.
  std::optional<std::int64_t> offsetAt(double latitude, double longitude, std::int64_t unixSeconds);

 private:
  const pelliksim::TimeZoneLookup lookup_;
  const std::string zoneinfoDirectory_;
  std::mutex mutex_;
  // Zones read so far; a zone that could not be read is kept as null.
  std::map<std::string, std::shared_ptr<murro::TzifTimeZone>> zones_;
};

}  // namespace devservices
