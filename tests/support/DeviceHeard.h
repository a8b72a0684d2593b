#pragma once
// Hears visits and fixes as a location manager's delegate would, for the
// tests of the device location service on real threads.
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/LocationService.h"

namespace murro::testing {

struct DeviceHeard final : ILocationManagerDelegate {
  void didChangeAuthorization(LocationAuthorizationStatus) override {}
  void didUpdateLocations(const std::vector<LocationFix>& f) override {
    std::lock_guard<std::mutex> lock(mutex);
    fixes += f.size();
  }
  void didFailWithError(const LocationError&) override {}
  void didVisit(const PlatformVisit& v) override {
    std::lock_guard<std::mutex> lock(mutex);
    visits.push_back(v);
  }
  std::size_t visitCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return visits.size();
  }
  // Arrivals (no departure yet) or departures heard so far.
  std::size_t count(bool departures) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& v : visits) n += (v.departureDate != distantFutureDate()) == departures;
    return n;
  }
  std::size_t fixCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return fixes;
  }
  std::mutex mutex;
  std::size_t fixes = 0;
  std::vector<PlatformVisit> visits;
};

}  // namespace murro::testing
