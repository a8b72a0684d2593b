#pragma once
// The trace a run replays.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/StayPointDetector.h"
#include "platform/sim/Trace.h"

namespace pelliksim {

// The trace as it will be replayed: read, and given visits from the
// stay-point detector when it carries none of its own.
struct LoadedTrace {
  murro::Trace trace;
  std::string file;
  bool detected = false;
  std::size_t visitsDetected = 0;
};

// None, having said why on stderr, when the file cannot be read; points it
// skipped are summed up there too.
std::optional<LoadedTrace> loadTrace(const std::string& file, const murro::StayPointSettings& stay);

}  // namespace pelliksim
