/*
 * Turns a place and a moment into that place's offset from GMT: the lookup names the zone, the
 * zone file is loaded once per name and cached under the mutex, and the zone gives its offset at
 * that moment.
 */
#include "StayClock.h"

namespace devservices {

StayClock::StayClock(pelliksim::TimeZoneLookup lookup, std::string zoneinfoDirectory)
    : lookup_(std::move(lookup)), zoneinfoDirectory_(std::move(zoneinfoDirectory)) {}

std::optional<std::int64_t> StayClock::offsetAt(double latitude, double longitude, std::int64_t unixSeconds) {
  const auto name = lookup_.zoneAt(latitude, longitude);
  if (!name) return std::nullopt;
  std::shared_ptr<murro::TzifTimeZone> zone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = zones_.find(*name);
    if (it == zones_.end()) {
      auto loaded = murro::TzifTimeZone::load(*name, zoneinfoDirectory_);
      // A zone that fails to load is cached as null too, so later requests for it return none
      // without reading the directory again.
      it = zones_.emplace(*name, loaded ? loaded.value() : nullptr).first;
    }
    zone = it->second;
  }
  if (!zone) return std::nullopt;
  return zone->secondsFromGmt(murro::dateFromUnixSeconds(static_cast<double>(unixSeconds)));
}

}  // namespace devservices
