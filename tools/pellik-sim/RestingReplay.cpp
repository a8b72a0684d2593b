/*
 * Runs the fixes through four modes. Continuous delivers every fix. An arrival whose departure is
 * still the distant future switches to resting, which drops fixes until the next check. Checking
 * delivers the fixes in the check's window: a usable fix inside the radius rests again, and one
 * outside switches to following. Following delivers every fix until a confirmed departure restores
 * continuous mode.
 */
#include "RestingReplay.h"

#include "platform/ScriptedLocationService.h"

namespace pelliksim {

using murro::Date;
using murro::DetectedVisit;
using murro::LocationFix;

RestingReplay::RestingReplay(std::chrono::minutes checkInterval, murro::StayPointSettings settings)
    : checkInterval_(checkInterval), settings_(settings), detector_(settings) {}

void RestingReplay::restUntil(Date nextCheck) {
  mode_ = Mode::resting;
  nextCheck_ = nextCheck;
}

std::vector<DetectedVisit> RestingReplay::deliver(const LocationFix& fix) {
  ++delivered_;
  auto found = detector_.addFix(fix);
  // Outside continuous mode, each delivered fix extends stay time by the gap since the previous
  // one.
  if (mode_ != Mode::continuous) stayTime_ += fix.timestamp - stayCounted_;
  stayCounted_ = fix.timestamp;
  for (const auto& v : found) {
    if (v.visit.departureDate != murro::distantFutureDate()) {
      if (mode_ == Mode::following || mode_ == Mode::checking) heldTime_ += fix.timestamp - heldSince_;
      mode_ = Mode::continuous;
    }
  }
  // Arrivals are handled after departures, so a fix that yields both ends up resting for the new
  // stay.
  for (const auto& v : found) {
    if (v.visit.departureDate == murro::distantFutureDate()) restUntil(v.deliverAt + checkInterval_);
  }
  return found;
}

std::vector<DetectedVisit> RestingReplay::addFix(const LocationFix& fix) {
  if (mode_ == Mode::continuous || mode_ == Mode::following) {
    const bool following = mode_ == Mode::following;
    auto found = deliver(fix);
    // Seen inside again with the departure unconfirmed: a stray run, rest again.
    if (following && mode_ == Mode::following) {
      const auto stay = detector_.currentStay();
      if (stay && fix.horizontalAccuracy <= settings_.radiusMetres &&
          murro::roughDistanceMetres(stay->latitude, stay->longitude, fix.latitude, fix.longitude) <=
              settings_.radiusMetres) {
        heldTime_ += fix.timestamp - heldSince_;
        restUntil(fix.timestamp + checkInterval_);
      }
    }
    return found;
  }
  // The window passed with no usable fix: a full minute is held, and this fix then goes through
  // the resting branch.
  if (mode_ == Mode::checking && fix.timestamp > heldSince_ + kRestingCheckWindow) {
    // The check heard no usable fix in its window: rest until the next one.
    heldTime_ += kRestingCheckWindow;
    restUntil(heldSince_ + checkInterval_);
  }
  if (mode_ == Mode::resting) {
    if (fix.timestamp < nextCheck_) return {};
    // Checks that heard no fix in their window held the stream a minute each.
    while (fix.timestamp > nextCheck_ + kRestingCheckWindow) {
      heldTime_ += kRestingCheckWindow;
      nextCheck_ += checkInterval_;
      if (fix.timestamp < nextCheck_) return {};
    }
    mode_ = Mode::checking;
    heldSince_ = nextCheck_;
  }
  // Checking: this fix lies within the check's window.
  auto found = deliver(fix);
  // Delivery may have confirmed a departure or found a new arrival, either of which already set
  // the mode.
  if (mode_ != Mode::checking) return found;
  const auto stay = detector_.currentStay();
  // A fix less accurate than the radius keeps the check waiting within its window.
  if (stay && fix.horizontalAccuracy <= settings_.radiusMetres) {
    if (murro::roughDistanceMetres(stay->latitude, stay->longitude, fix.latitude, fix.longitude) <=
        settings_.radiusMetres) {
      heldTime_ += fix.timestamp - heldSince_;
      restUntil(heldSince_ + checkInterval_);
    } else {
      mode_ = Mode::following;
    }
  }
  return found;
}

}  // namespace pelliksim
