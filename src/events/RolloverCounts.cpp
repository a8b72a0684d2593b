/*
 * Process-wide tallies of event-file rollover steps. countRolloverStep increments the atomic
 * counter for one step, and rolloverCounts reads all seven counters into a snapshot.
 */
#include "events/RolloverCounts.h"

#include <atomic>

namespace murro {
namespace {

struct Counters {
  std::atomic<std::uint64_t> finished{0}, annotated{0}, movedOn{0}, withoutLocations{0}, givenUp{0}, compressed{0},
      failed{0};
};

Counters& counters() {
  // A function-local static, built on first use, which the language makes safe to reach from any
  // thread.
  static Counters c;
  return c;
}

}  // namespace

RolloverCounts rolloverCounts() {
  auto& c = counters();
  // Each counter is loaded on its own, so a snapshot taken while steps are being counted may mix
  // values from before and after a step.
  return {c.finished.load(), c.annotated.load(),  c.movedOn.load(), c.withoutLocations.load(),
          c.givenUp.load(),  c.compressed.load(), c.failed.load()};
}

void countRolloverStep(RolloverStep step) {
  auto& c = counters();
  switch (step) {
    case RolloverStep::fileFinished:
      ++c.finished;
      break;
    case RolloverStep::fileAnnotated:
      ++c.annotated;
      break;
    case RolloverStep::fileMovedOn:
      ++c.movedOn;
      break;
    case RolloverStep::fileWithoutLocations:
      ++c.withoutLocations;
      break;
    case RolloverStep::fileGivenUp:
      ++c.givenUp;
      break;
    case RolloverStep::fileCompressed:
      ++c.compressed;
      break;
    case RolloverStep::compressionFailed:
      ++c.failed;
      break;
  }
}

}  // namespace murro
