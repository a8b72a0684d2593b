#include "platform/posix/FixTimeline.h"

#include <cmath>

namespace murro {

FixTimeline::Judgement FixTimeline::judge(Date fixTime, Date now) {
  // In seconds as a double: the difference of two arbitrary dates may not
  // fit the microsecond count.
  const double offset = unixSeconds(fixTime) - unixSeconds(now);
  const bool older = last_ && fixTime <= *last_;
  if (!offset_) {
    // Nothing to compare with but the device clock: a fix well ahead of it,
    // or one that would take the stream back, needs company first.
    if (offset > kToleranceSeconds || older) return candidate(offset, fixTime, older);
  } else if (std::fabs(offset - *offset_) > kToleranceSeconds) {
    return candidate(offset, fixTime, older);
  } else if (older) {
    candidateOffset_.reset();
    return {Verdict::refuse, fixTime == *last_ ? kSameTime : kOlder};
  }
  // Followed, so that a stream replayed faster than real time drifts with it.
  offset_ = offset;
  last_ = fixTime;
  candidateOffset_.reset();
  return {Verdict::accept, ""};
}

FixTimeline::Judgement FixTimeline::candidate(double offset, Date fixTime, bool older) {
  if (candidateOffset_ && std::fabs(offset - *candidateOffset_) <= kToleranceSeconds && fixTime > candidateLast_) {
    ++candidateCount_;
  } else {
    candidateCount_ = 1;
  }
  candidateOffset_ = offset;
  candidateLast_ = fixTime;
  if (candidateCount_ < kFixesToAgree) {
    if (older && fixTime == *last_) return {Verdict::refuse, kSameTime};
    if (older) return {Verdict::refuse, kOlder};
    return {Verdict::refuse, offset > kToleranceSeconds && !offset_ ? kAhead : kJump};
  }
  offset_ = offset;
  last_ = fixTime;
  candidateOffset_.reset();
  return {older ? Verdict::acceptAfresh : Verdict::accept, ""};
}

void FixTimeline::reconnected() {
  offset_.reset();
  candidateOffset_.reset();
}

void FixTimeline::reset() {
  reconnected();
  last_.reset();
}

}  // namespace murro
