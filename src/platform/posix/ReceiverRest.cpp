/*
 * Decides when the fix stream is held from a few flags and deadlines. Each entry point updates
 * them and then calls settle. settle compares wantsStream with held_ and, on a change, records a
 * Change for takeChange and clears or arms the resting check. tick expires the grace and check
 * windows and starts periodic checks. nextDeadline tells the owner when tick next matters.
 */
#include "platform/posix/ReceiverRest.h"

#include <algorithm>
#include <utility>

#include "platform/ScriptedLocationService.h"

namespace murro {
namespace {

// Truncates toward zero, e.g. 49.9 gives "49 m".
std::string metresText(double metres) { return std::to_string(static_cast<long>(metres)) + " m"; }

std::string secondsText(std::chrono::milliseconds d) {
  // Rounds up, e.g. 1500 ms gives "2 s".
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

ReceiverRest::ReceiverRest(Timings timings, double radiusMetres) : timings_(timings), radiusMetres_(radiusMetres) {}

bool ReceiverRest::wantsStream(Clock::time_point now) const {
  const bool settling = graceUntil_ && now < *graceUntil_;
  return !visitOpen_ || updating_ || leaving_ || checkUntil_.has_value() || settling;
}

void ReceiverRest::settle(Clock::time_point now, const std::string& takenWhy, const std::string& releasedWhy) {
  const bool want = wantsStream(now);
  // With no change nothing is recorded, so repeated calls log nothing.
  if (want == held_) return;
  held_ = want;
  if (want) {
    // No periodic check runs while held; the next one is timed from the release.
    nextCheck_.reset();
    change_ = Change{true, takenWhy};
    return;
  }
  nextCheck_ = now + timings_.checkInterval;
  // The first release in a visit is always logged as "arrived"; later ones use the caller's
  // reason.
  change_ = Change{false, releasedThisVisit_ ? releasedWhy : "arrived"};
  releasedThisVisit_ = true;
}

void ReceiverRest::startCheck(const std::string& why, Clock::time_point now) {
  checkUntil_ = now + timings_.longestCheck;
  // Setting checkUntil_ makes wantsStream true, so this settle can only take the stream and the
  // release reason is never used.
  settle(now, why, "");
}

void ReceiverRest::fixSeen(const LocationFix& fix, bool visitOpen, const std::optional<PlatformVisit>& arrival,
                           Clock::time_point now) {
  std::string releasedWhy = "still within " + metresText(radiusMetres_);
  // An arrival recentres the visit, starts the grace window, forgets any earlier leaving verdict,
  // and makes the next release log "arrived".
  if (arrival) {
    centreLatitude_ = arrival->latitude;
    centreLongitude_ = arrival->longitude;
    graceUntil_ = now + timings_.arrivalGrace;
    releasedThisVisit_ = false;
    leaving_ = false;
  }
  visitOpen_ = visitOpen;
  // With no visit the stream is held anyway, so the old visit's leaving, check and grace state is
  // dropped.
  if (!visitOpen_) {
    leaving_ = false;
    checkUntil_.reset();
    graceUntil_.reset();
  } else if (fix.horizontalAccuracy <= radiusMetres_) {
    // A fix this sharp answers a check either way; a coarser one could not
    // tell staying from leaving.
    const double distance = roughDistanceMetres(centreLatitude_, centreLongitude_, fix.latitude, fix.longitude);
    // Staying true keeps the stream held until a later sharp fix falls inside the radius.
    leaving_ = distance > radiusMetres_;
    checkUntil_.reset();
  }
  settle(now, "moving", releasedWhy);
}

void ReceiverRest::updatingChanged(bool updating, Clock::time_point now) {
  updating_ = updating;
  settle(now, "pull", "pull ended");
}

void ReceiverRest::wake(const std::string& why, Clock::time_point now) {
  // A wake while held or while no visit is open changes nothing.
  if (held_ || !visitOpen_) return;
  startCheck("wake: " + why, now);
}

void ReceiverRest::tick(Clock::time_point now) {
  if (graceUntil_ && now >= *graceUntil_) graceUntil_.reset();
  if (checkUntil_ && now >= *checkUntil_) {
    checkUntil_.reset();
    // A check that saw no sharp fix ends and releases the stream, unless something else still
    // wants it.
    settle(now, "", "no fix within " + metresText(radiusMetres_) + " in " + secondsText(timings_.longestCheck));
  }
  // When the periodic check is due, resting ends and the stream is taken.
  if (!held_ && nextCheck_ && now >= *nextCheck_) startCheck("check", now);
  // This catches a grace window that just expired with nothing else wanting the stream, releasing
  // it.
  settle(now, "", "arrived");
}

std::optional<ReceiverRest::Clock::time_point> ReceiverRest::nextDeadline() const {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  // Past deadlines are cleared by tick(), so the owner never spins on one.
  if (graceUntil_) consider(*graceUntil_);
  if (checkUntil_) consider(*checkUntil_);
  if (!held_ && nextCheck_) consider(*nextCheck_);
  return next;
}

// Only the latest change is kept, so a take and a release between two calls report only the
// release.
std::optional<ReceiverRest::Change> ReceiverRest::takeChange() { return std::exchange(change_, std::nullopt); }

}  // namespace murro
