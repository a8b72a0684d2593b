#pragma once
// Derives visits from fixes, as a phone's visit service would: on Linux from
// the system's own fixes, in the simulator for traces that carry none. An
// arrival once the device has stayed within `radiusMetres` of where it
// stopped for `minimumStay` (reported then, with the time it stopped as its
// arrival date and no departure yet), and a departure once it is seen
// outside that radius on three fixes in a row (so a stray fix or two does
// not end a stay), dated at the first of them. Every judgement uses the
// fixes' own times, never a clock, so a stream replayed or delivered late
// gives the same visits.
#include <chrono>
#include <optional>
#include <vector>

#include "platform/LocationService.h"

namespace murro {

// Fixes outside the radius in a row that end a stay.
inline constexpr std::size_t kFixesOutsideToLeave = 3;

struct StayPointSettings {
  double radiusMetres = 100.0;
  std::chrono::seconds minimumStay{std::chrono::minutes(5)};
};

struct DetectedVisit {
  Date deliverAt{};  // when a phone would report it: the fix that settled it
  PlatformVisit visit;
};

class StayPointDetector {
 public:
  explicit StayPointDetector(StayPointSettings settings = {});

  // Fixes in time order; invalid ones (negative accuracy) are ignored.
  // REQUIRES: each fix's time is not before the previous one's.
  // Returns the visits this fix settles (a departure, at most one arrival).
  std::vector<DetectedVisit> addFix(const LocationFix& fix);
  bool arrived() const { return arrived_; }

 private:
  void restartAt(const LocationFix& fix);
  PlatformVisit currentVisit() const;

  StayPointSettings settings_;
  // The candidate stay: running centroid of the fixes inside it.
  std::size_t count_ = 0;
  double sumLat_ = 0, sumLon_ = 0, sumAccuracy_ = 0;
  Date firstTime_{}, lastTime_{};
  bool arrived_ = false;
  // Fixes outside the radius in a row, until there are enough to confirm a departure.
  std::vector<LocationFix> outside_;
};

}  // namespace murro
