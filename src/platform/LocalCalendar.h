#pragma once
// The device's wall clock: what hour it is where the user is, on the time
// zone of the installed platform.
#include <cstdint>
#include <optional>

#include "base/Date.h"
#include "platform/TimeZone.h"

namespace murro {

// Hour and minute of `date` in the device's time zone; none when the zone
// cannot convert the date.
std::optional<ClockTime> localClockTime(Date date);

// Seconds east of UTC of the device's time zone at `date`; 0 when the zone
// cannot convert the date (an event must still say something).
std::int64_t secondsFromGmt(Date date);

}  // namespace murro
