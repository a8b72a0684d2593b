#include "platform/StayPointDetector.h"

#include "platform/ScriptedLocationService.h"

namespace murro {

StayPointDetector::StayPointDetector(StayPointSettings settings) : settings_(settings) {}

void StayPointDetector::restartAt(const LocationFix& fix) {
  count_ = 1;
  sumLat_ = fix.latitude;
  sumLon_ = fix.longitude;
  sumAccuracy_ = fix.horizontalAccuracy;
  firstTime_ = lastTime_ = fix.timestamp;
  arrived_ = false;
  outside_.clear();
}

PlatformVisit StayPointDetector::currentVisit() const {
  const double n = static_cast<double>(count_);
  PlatformVisit visit;
  visit.latitude = sumLat_ / n;
  visit.longitude = sumLon_ / n;
  visit.horizontalAccuracy = sumAccuracy_ / n;
  visit.arrivalDate = firstTime_;
  visit.departureDate = distantFutureDate();
  return visit;
}

std::vector<DetectedVisit> StayPointDetector::addFix(const LocationFix& fix) {
  std::vector<DetectedVisit> found;
  if (fix.horizontalAccuracy < 0) return found;
  if (count_ == 0) {
    restartAt(fix);
    return found;
  }
  const double n = static_cast<double>(count_);
  // The centroid rather than the first fix, so the stay's centre settles
  // where the device is, not where the first noisy fix put it.
  const double distance = roughDistanceMetres(sumLat_ / n, sumLon_ / n, fix.latitude, fix.longitude);
  if (distance <= settings_.radiusMetres) {
    outside_.clear();
    ++count_;
    sumLat_ += fix.latitude;
    sumLon_ += fix.longitude;
    sumAccuracy_ += fix.horizontalAccuracy;
    lastTime_ = fix.timestamp;
    if (!arrived_ && lastTime_ - firstTime_ >= settings_.minimumStay) {
      arrived_ = true;
      found.push_back({fix.timestamp, currentVisit()});
    }
    return found;
  }
  outside_.push_back(fix);
  if (outside_.size() < kFixesOutsideToLeave) return found;
  const std::vector<LocationFix> left = std::move(outside_);
  if (arrived_) {
    PlatformVisit departure = currentVisit();
    departure.departureDate = left.front().timestamp;
    found.push_back({fix.timestamp, departure});
  }
  // The fixes since leaving may already be the start of the next stay.
  restartAt(left.front());
  for (std::size_t i = 1; i < left.size(); ++i) {
    auto more = addFix(left[i]);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

}  // namespace murro
