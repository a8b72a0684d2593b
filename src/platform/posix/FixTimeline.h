#pragma once
// Whether a fix's time fits the stream it arrives in. Fixes must come in
// time order for the visit detector, but "the fix before it" is a poor
// yardstick on its own: one fix dated a day ahead (a receiver's glitch)
// would make every correct fix after it "older", for as long as the stream
// runs. So each fix's time is also read against the device clock, as its
// offset from it: a stream keeps a steady offset (zero with a set clock,
// hours with a device clock that is wrong), and a fix whose offset jumps
// from the stream's, or that lies well ahead of the device clock before the
// stream has shown any offset, is held to the word of the fixes after it.
// Only when `kFixesToAgree` in a row agree with each other does the stream
// take the new offset; a stream that comes back from the future then starts
// afresh, and the one stray fix is simply refused.
//
// Not thread-safe: its owner calls it one fix at a time.
#include <optional>
#include <string>

#include "base/Date.h"

namespace murro {

class FixTimeline {
 public:
  // Offsets (fix time minus device clock) closer than this are one stream:
  // far more than a receiver's latency, far less than any clock's error
  // worth the name.
  static constexpr double kToleranceSeconds = 600;
  // Fixes in a row that must agree on a new offset before the stream takes it.
  static constexpr int kFixesToAgree = 3;

  enum class Verdict {
    accept,
    // Accept, but the stream went back in time: whatever was built on the
    // fixes before (visits under way) must start afresh.
    acceptAfresh,
    refuse,
  };
  struct Judgement {
    Verdict verdict = Verdict::refuse;
    const char* why = "";  // for a refusal; a fixed text, so refusals can be counted by it
  };

  static constexpr const char* kOlder = "it is older than the fix before it";
  static constexpr const char* kSameTime = "the same time as the fix before it";
  static constexpr const char* kAhead = "it is dated well ahead of the device clock, and no fixes after it agree yet";
  static constexpr const char* kJump = "its time jumps away from the fixes before it, and no fixes after it agree yet";

  // `fixTime` must already be plausible (after 1980, at most a day ahead of `now`).
  Judgement judge(Date fixTime, Date now);

  // The source was lost and found again (or replaced): its new stream owes
  // nothing to the old one's offset, and is judged against the device clock
  // until it shows its own. The time of the last fix accepted stays, so a
  // new stream that is older still has to agree with itself to start afresh.
  void reconnected();
  // A new source and a new detector: nothing carries over.
  void reset();

 private:
  Judgement candidate(double offset, Date fixTime, bool older);

  std::optional<double> offset_;  // seconds; the stream's, none until it has shown one
  std::optional<Date> last_;      // the last fix accepted
  std::optional<double> candidateOffset_;
  Date candidateLast_{};
  int candidateCount_ = 0;
};

}  // namespace murro
