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

// The trace file as read. None, having said why on stderr, when it cannot be
// read; points it skipped are summed up there too, with the first few named.
std::optional<murro::Trace> readTrace(const std::string& file);

// readTrace's trace, with visits detected where it has none.
std::optional<LoadedTrace> loadTrace(const std::string& file, const murro::StayPointSettings& stay);

}  // namespace pelliksim
