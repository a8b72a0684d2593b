#pragma once
// How long a client waits before trying a service again: the first delay,
// doubling with each failure up to the longest. A service that came back and
// really answered (not merely accepted a connection) earns a reset, so one
// that accepts and closes at once is still tried ever more slowly.
#include <algorithm>
#include <chrono>

namespace murro {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;

  // REQUIRES: 0 < first <= longest.
  Backoff(Duration first, Duration longest) : first_(first), longest_(longest), next_(first) {}

  // The delay before the next attempt; the one after it doubles.
  Duration next() {
    const Duration now = next_;
    next_ = next_ >= longest_ / 2 ? longest_ : next_ * 2;
    return now;
  }
  // The service answered: the next failure waits the first delay again.
  void reset() { next_ = first_; }

 private:
  Duration first_;
  Duration longest_;
  Duration next_;
};

}  // namespace murro
