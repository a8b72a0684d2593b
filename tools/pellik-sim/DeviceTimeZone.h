#pragma once
// Where the simulated device's clock is set: the zone a user carrying it
// would have, so that nights, working hours and quiet hours fall where they
// fall for them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "platform/TimeZone.h"

namespace pelliksim {

struct DeviceTimeZone {
  std::shared_ptr<murro::ITimeZone> zone;
  // "--tz", "trace" (found from its first fix), "sandbox" (the zone of the
  // sandbox's last run) or "default" (UTC).
  std::string source;
  std::string lookupData = {};  // the tz.js a "trace" zone was found in; empty otherwise
};

struct TimeZoneChoice {
  std::string requested;  // --tz; empty when not given
  // The trace's first fix (latitude, longitude); none without a trace.
  std::optional<std::pair<double, double>> firstFix;
  std::string remembered;  // the sandbox's last zone; empty when none
  std::string lookupData;  // tz-lookup's tz.js
  std::string zoneinfoDirectory;
};

// A zone asked for by name must exist: an unknown name is an error that says
// so. Every other way to a zone falls back to UTC when it fails, with a note
// saying why (a fix in the open sea, no lookup data, a zone the system's
// database lacks), because a replay without a zone still means something.
murro::Result<DeviceTimeZone, std::string> chooseDeviceTimeZone(const TimeZoneChoice& choice,
                                                                std::vector<std::string>& notes);

}  // namespace pelliksim
