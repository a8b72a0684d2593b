#include "platform/StayPointDetector.h"

#include <cmath>

#include "platform/ScriptedLocationService.h"

namespace murro {
namespace {

// The fixes kept to find where a candidate stay began. A stream dense enough
// to pass it before the minimum stay (several fixes a second) has long
// settled; the oldest then stay in the centre for good.
constexpr std::size_t kMaxUnsettledFixes = 1024;

bool usable(const LocationFix& fix) {
  return std::isfinite(fix.horizontalAccuracy) && fix.horizontalAccuracy >= 0 && std::isfinite(fix.latitude) &&
         std::isfinite(fix.longitude) && std::abs(fix.latitude) <= 90 && std::abs(fix.longitude) <= 180;
}

}  // namespace

StayPointDetector::StayPointDetector(StayPointSettings settings) : settings_(settings) {}

void StayPointDetector::restartAt(const LocationFix& fix) {
  count_ = 0;
  lat_ = lon_ = accuracy_ = Mean{};
  unsettled_.clear();
  arrived_ = false;
  outside_.clear();
  include(fix);
}

void StayPointDetector::include(const LocationFix& fix) {
  ++count_;
  lat_.add(fix.latitude, count_);
  lon_.add(fix.longitude, count_);
  accuracy_.add(fix.horizontalAccuracy, count_);
  if (count_ == 1) firstTime_ = fix.timestamp;
  lastTime_ = fix.timestamp;
  if (arrived_) return;
  unsettled_.push_back(fix);
  if (unsettled_.size() > kMaxUnsettledFixes) unsettled_.pop_front();
}

void StayPointDetector::dropWalkBeforeTheStop(const LocationFix& newest) {
  // Only while every fix of the candidate is still at hand: one that was let
  // go of cannot be taken out of the centre again.
  while (count_ > 1 && unsettled_.size() == count_) {
    const LocationFix& oldest = unsettled_.front();
    const std::size_t rest = count_ - 1;
    Mean lat = lat_, lon = lon_;
    lat.remove(oldest.latitude, rest);
    lon.remove(oldest.longitude, rest);
    // The walk's own fixes drag the centre towards it, so the fix just made
    // is a second witness of where the device stopped.
    const double radius = settings_.radiusMetres;
    if (roughDistanceMetres(lat.value, lon.value, oldest.latitude, oldest.longitude) <= radius &&
        roughDistanceMetres(newest.latitude, newest.longitude, oldest.latitude, oldest.longitude) <= radius)
      break;
    lat_ = lat;
    lon_ = lon;
    accuracy_.remove(oldest.horizontalAccuracy, rest);
    count_ = rest;
    unsettled_.pop_front();
    firstTime_ = unsettled_.front().timestamp;
  }
}

void StayPointDetector::resumeWith(const std::deque<LocationFix>& before) {
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    if (unsettled_.size() >= kMaxUnsettledFixes) break;
    if (roughDistanceMetres(lat_.value, lon_.value, it->latitude, it->longitude) > settings_.radiusMetres) break;
    ++count_;
    lat_.add(it->latitude, count_);
    lon_.add(it->longitude, count_);
    accuracy_.add(it->horizontalAccuracy, count_);
    unsettled_.push_front(*it);
    firstTime_ = it->timestamp;
  }
}

std::optional<PlatformVisit> StayPointDetector::currentStay() const {
  if (!arrived_) return std::nullopt;
  return currentVisit();
}

PlatformVisit StayPointDetector::currentVisit() const {
  PlatformVisit visit;
  visit.latitude = lat_.value;
  visit.longitude = lon_.value;
  visit.horizontalAccuracy = accuracy_.value;
  visit.arrivalDate = firstTime_;
  visit.departureDate = distantFutureDate();
  return visit;
}

std::vector<DetectedVisit> StayPointDetector::addFix(const LocationFix& fix) {
  std::vector<DetectedVisit> found;
  if (!usable(fix)) return found;
  if (count_ == 0) {
    restartAt(fix);
    return found;
  }
  // The centroid rather than the first fix, so the stay's centre settles
  // where the device is, not where the first noisy fix put it.
  const double distance = roughDistanceMetres(lat_.value, lon_.value, fix.latitude, fix.longitude);
  if (distance <= settings_.radiusMetres) {
    outside_.clear();
    include(fix);
    if (!arrived_) {
      dropWalkBeforeTheStop(fix);
      if (lastTime_ - firstTime_ >= settings_.minimumStay) {
        arrived_ = true;
        unsettled_.clear();
        found.push_back({fix.timestamp, currentVisit()});
      }
    }
    return found;
  }
  outside_.push_back(fix);
  if (outside_.size() < kFixesOutsideToLeave) return found;
  // A receiver jumping between two places (an urban canyon) gives runs of
  // fixes outside that last seconds; only a run that holds is a departure.
  if (arrived_ && outside_.back().timestamp - outside_.front().timestamp < kMinimumTimeOutsideToLeave) {
    // Bounded however dense the run: the first fix dates the departure and
    // the latest ones start the next stay.
    if (outside_.size() > kMaxUnsettledFixes) outside_.erase(outside_.begin() + 1);
    return found;
  }
  const std::vector<LocationFix> left = std::move(outside_);
  outside_.clear();
  std::deque<LocationFix> before;
  if (arrived_) {
    PlatformVisit departure = currentVisit();
    departure.departureDate = left.front().timestamp;
    found.push_back({fix.timestamp, departure});
  } else {
    before = std::move(unsettled_);
  }
  // The fixes since leaving may already be the start of the next stay, and
  // before an arrival the fixes just before them may belong to it too (the
  // centre was dragged off by the walk there): the candidate restarts at the
  // latest fixes that lie within the radius of each other.
  restartAt(left.front());
  resumeWith(before);
  for (std::size_t i = 1; i < left.size(); ++i) {
    auto more = addFix(left[i]);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

}  // namespace murro
