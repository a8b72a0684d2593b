#pragma once
// What the posix and sim dispatchers share about pending timers, so both fire
// in the same order: by date, ties in the order they were scheduled.
#include <cstdint>
#include <memory>

#include "base/Date.h"

namespace murro {

// A timer is cancellable until its block starts, not merely until it fires:
// a fired timer whose block still waits on a busy queue can be called off.
enum class TimerState { scheduled, started, cancelled };

// Orders pointers to entries that carry `date` and a `sequence` number taken
// when they were scheduled.
struct EarlierTimer {
  template <class Entry>
  bool operator()(const std::shared_ptr<Entry>& a, const std::shared_ptr<Entry>& b) const {
    if (a->date != b->date) return a->date < b->date;
    return a->sequence < b->sequence;
  }
};

}  // namespace murro
