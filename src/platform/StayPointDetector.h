#pragma once
// Derives visits from fixes, as a phone's visit service would: on Linux from
// the system's own fixes, in the simulator for traces that carry none. An
// arrival once the device has stayed within `radiusMetres` of where it
// stopped for `minimumStay` (reported then, with the time it stopped as its
// arrival date and no departure yet), and a departure once it is seen
// outside that radius on three fixes in a row spanning at least
// `kMinimumTimeOutsideToLeave` (so a stray fix or two, or a receiver jumping
// between two places, does not end a stay), dated at the first of them.
//
// Where the device stopped: the candidate stay is the latest fixes that lie
// within the radius of their own centre and of the newest fix. A fix older
// than the others that lies outside the radius of the centre of the fixes
// after it, or of the newest (the walk that led there), is dropped from the
// candidate, so the approach neither drags the centre nor dates the arrival. A gap between two fixes that both lie
// within the radius counts as time spent there, however long it is.
//
// Every judgement uses the fixes' own times, never a clock, so a stream
// replayed or delivered late gives the same visits.
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "platform/LocationService.h"

namespace murro {

// Fixes outside the radius in a row that end a stay...
inline constexpr std::size_t kFixesOutsideToLeave = 3;
// ...and how long (from the first of them to the last) they must hold.
inline constexpr std::chrono::seconds kMinimumTimeOutsideToLeave{60};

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

  // Fixes in time order. Ignored: a negative or non-finite accuracy, a
  // position that is not finite or not on the globe.
  // REQUIRES: each fix's time is not before the previous one's.
  // Returns the visits this fix settles (a departure, at most one arrival).
  std::vector<DetectedVisit> addFix(const LocationFix& fix);
  bool arrived() const { return arrived_; }
  // The stay in progress (centre, accuracy, arrival date), once arrived.
  std::optional<PlatformVisit> currentStay() const;

 private:
  // A running mean, kept as a mean rather than a sum so that huge values
  // (an accuracy of 1e308) cannot overflow it.
  struct Mean {
    double value = 0;
    void add(double x, std::size_t countAfter) { value += (x - value) / static_cast<double>(countAfter); }
    void remove(double x, std::size_t countAfter) {
      value = countAfter == 0 ? 0 : value + (value - x) / static_cast<double>(countAfter);
    }
  };

  void restartAt(const LocationFix& fix);
  void include(const LocationFix& fix);
  void dropWalkBeforeTheStop(const LocationFix& newest);
  // Before an arrival: takes the fixes just before a restart into the new
  // candidate, newest first, for as long as each lies within its radius.
  void resumeWith(const std::deque<LocationFix>& before);
  PlatformVisit currentVisit() const;

  StayPointSettings settings_;
  // The candidate stay: the mean of the fixes inside it.
  std::size_t count_ = 0;
  Mean lat_, lon_, accuracy_;
  Date firstTime_{}, lastTime_{};
  // The candidate's fixes until it becomes a stay, oldest first, so the walk
  // before the stop can be dropped again. Bounded: past the bound the oldest
  // stay in the means for good.
  std::deque<LocationFix> unsettled_;
  bool arrived_ = false;
  // Fixes outside the radius in a row, until they confirm a departure.
  std::vector<LocationFix> outside_;
};

}  // namespace murro
