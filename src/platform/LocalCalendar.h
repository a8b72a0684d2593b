#pragma once
// The device's wall clock: what hour it is where the user is.
#include <optional>

#include "platform/Date.h"

namespace murro {

struct ClockTime {
  int hour;    // 0 to 23
  int minute;  // 0 to 59
};

// Hour and minute of `date` in the device's current time zone (TZ, else the
// system's zone); none when the C library cannot convert the date.
std::optional<ClockTime> localClockTime(Date date);

}  // namespace murro
