#pragma once
// When a device's fix stream is held. On a device the GPS receiver, not the
// SDK's CPU, is the cost, and a phone's visit service keeps it off while the
// user stays; so does this. The stream is held while the user moves (no
// visit open), while a manager updates continuously (a pull), and for a
// check; it is released once a visit is open and nothing else wants fixes.
//
// Resting, a check takes the stream every `checkInterval`, or at once when
// a wake signal comes (the visible Wi-Fi access points changed, a coarse
// source saw a move), until a fix whose accuracy is within the visit's
// radius arrives or `longestCheck` passes. A fix inside the radius releases
// the stream again; one outside keeps it, and the stay-point detector then
// confirms the departure (or sees the device back inside, which releases).
//
// Times are the steady clock's: the wall clock may step, and a check must
// come neither early nor never. The class holds no lock and no thread; its
// owner serialises the calls and arms a timer at nextDeadline().
#include <chrono>
#include <optional>
#include <string>

#include "platform/LocationService.h"

namespace murro {

class ReceiverRest {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timings {
    std::chrono::seconds checkInterval{std::chrono::minutes(5)};
    // The check's wait for an accurate fix: a receiver powering up finds
    // its first fix well within a minute when it can find one at all.
    std::chrono::milliseconds longestCheck{std::chrono::seconds(60)};
    // An arrival's pull asks for fixes moments after the arrival; releasing
    // before it could would only flap the receiver off and on.
    std::chrono::milliseconds arrivalGrace{std::chrono::seconds(10)};
  };

  // A change of the stream, with why, for the log.
  struct Change {
    bool held = true;
    std::string why;  // "arrived", "pull", "check", "wake: ...", ...
  };

  ReceiverRest(Timings timings, double radiusMetres);

  // An accepted fix, after the stay-point detector saw it: whether a visit
  // is open now, and the arrival this fix settled, if any.
  void fixSeen(const LocationFix& fix, bool visitOpen, const std::optional<PlatformVisit>& arrival,
               Clock::time_point now);
  // Whether some manager asks for continuous fixes.
  void updatingChanged(bool updating, Clock::time_point now);
  // A cheap signal that the device may have moved; `why` is for the log.
  void wake(const std::string& why, Clock::time_point now);
  // Runs what is due at `now`.
  void tick(Clock::time_point now);

  bool held() const { return held_; }
  // When tick() has something to do next, if anything.
  std::optional<Clock::time_point> nextDeadline() const;
  // The change since the last call, if the stream's state changed.
  std::optional<Change> takeChange();

 private:
  bool wantsStream(Clock::time_point now) const;
  void settle(Clock::time_point now, const std::string& takenWhy, const std::string& releasedWhy);
  void startCheck(const std::string& why, Clock::time_point now);

  const Timings timings_;
  const double radiusMetres_;

  bool visitOpen_ = false;
  double centreLatitude_ = 0, centreLongitude_ = 0;
  std::optional<Clock::time_point> graceUntil_;  // after an arrival
  bool updating_ = false;
  // A fix within accuracy but outside the radius: the device may be leaving.
  bool leaving_ = false;
  std::optional<Clock::time_point> checkUntil_;
  std::optional<Clock::time_point> nextCheck_;  // resting only
  bool releasedThisVisit_ = false;

  bool held_ = true;
  std::optional<Change> change_;
};

}  // namespace murro
