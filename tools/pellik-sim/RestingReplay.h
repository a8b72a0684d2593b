#pragma once
// Replays a trace's fixes as a receiver that rests during stays would deliver
// them, to measure what resting costs the visits: after an arrival the
// stream is released and taken again only for a check every few minutes,
// from the check until a fix whose accuracy is within the radius arrives (at
// most a minute); inside the radius it rests again, outside it delivers every
// fix until the departure is confirmed (or a fix is inside again).
#include <chrono>
#include <optional>
#include <vector>

#include "platform/StayPointDetector.h"

namespace pelliksim {

// How long a check holds the stream at most when no usable fix comes.
inline constexpr std::chrono::seconds kRestingCheckWindow{60};

class RestingReplay {
 public:
  RestingReplay(std::chrono::minutes checkInterval, murro::StayPointSettings settings);

  // Fixes in time order; returns the visits the detector finds in what the
  // resting receiver delivered of them.
  std::vector<murro::DetectedVisit> addFix(const murro::LocationFix& fix);

  // Time within stays (from an arrival's report to its departure's, or to
  // the last fix) and how much of it the stream was held.
  std::chrono::microseconds stayTime() const { return stayTime_; }
  std::chrono::microseconds heldTime() const { return heldTime_; }
  std::size_t fixesDelivered() const { return delivered_; }

 private:
  enum class Mode { continuous, resting, checking, following };

  std::vector<murro::DetectedVisit> deliver(const murro::LocationFix& fix);
  void restUntil(murro::Date nextCheck);

  const std::chrono::microseconds checkInterval_;
  const murro::StayPointSettings settings_;
  murro::StayPointDetector detector_;
  Mode mode_ = Mode::continuous;
  murro::Date nextCheck_{};    // resting: when the stream is taken again
  murro::Date heldSince_{};    // checking, following: when it was taken
  murro::Date stayCounted_{};  // within a stay: how far stayTime_ has counted
  std::chrono::microseconds stayTime_{0}, heldTime_{0};
  std::size_t delivered_ = 0;
};

}  // namespace pelliksim
