#pragma once
// `pellik-sim stays`: the visits the stay-point detector finds in a trace.
#include <string>

#include "platform/StayPointDetector.h"

namespace pelliksim {

// One JSON line each, in the trace format (so they can be replayed, or
// compared with a ground truth). With `restingCheckMinutes` (1..60; 0 for
// every fix) the fixes reach the detector as a receiver resting during stays
// would deliver them, and standard error gets one JSON line comparing its
// visits with those of every fix. The process's exit code: 2 for a trace or
// settings it cannot use.
int stays(const std::string& file, const murro::StayPointSettings& settings, int restingCheckMinutes = 0);

}  // namespace pelliksim
