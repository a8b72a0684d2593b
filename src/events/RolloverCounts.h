#pragma once
// What the file chain has done with event files since the process started,
// for hosts that report on a run (the simulator's summary). Counts only
// grow; they are not persisted.
#include <cstdint>

namespace murro {

struct RolloverCounts {
  std::uint64_t filesFinished = 0;          // files the recorder closed (size rollover or flush)
  std::uint64_t filesAnnotated = 0;         // reverseGeocoding lines appended
  std::uint64_t filesMovedOn = 0;           // vedf_ files renamed to edf_, annotated or not
  std::uint64_t filesWithoutLocations = 0;  // of those, files with no location reading to annotate
  std::uint64_t filesGivenUp = 0;           // of those, files that could not be annotated for seven days
  std::uint64_t filesCompressed = 0;        // edz_ files written (their sources removed)
  std::uint64_t compressionsFailed = 0;     // sources kept because reading or writing failed
};

RolloverCounts rolloverCounts();

// Called by the components that do the work.
enum class RolloverStep {
  fileFinished,
  fileAnnotated,
  fileMovedOn,
  fileWithoutLocations,
  fileGivenUp,
  fileCompressed,
  compressionFailed,
};
void countRolloverStep(RolloverStep step);

}  // namespace murro
