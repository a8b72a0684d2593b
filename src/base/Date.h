#pragma once
// Dates are instants on the system clock at microsecond resolution. Only
// src/platform/ reads a real clock; everything else asks app/AppClock.
#include <chrono>
#include <cstdint>

namespace murro {

using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
inline constexpr std::int64_t kReferenceDateOffsetSeconds = 978307200;

// Seconds from outside (a property list, a document, a file's date) can be
// anything, and converting a double beyond the range of the microsecond count
// would be undefined: such a value saturates to the earliest or latest Date,
// and NaN counts as the earliest, an absurd instant every range check refuses.
inline Date dateFromUnixSeconds(double seconds) {
  // The largest double below 2^63, the count's limit.
  constexpr double kLimit = 9223372036854774784.0;
  const double micros = seconds * 1e6 + (seconds >= 0 ? 0.5 : -0.5);
  if (!(micros > -kLimit)) return Date::min();
  if (micros >= kLimit) return Date::max();
  return Date(std::chrono::microseconds(static_cast<std::int64_t>(micros)));
}
inline double unixSeconds(Date d) { return static_cast<double>(d.time_since_epoch().count()) / 1e6; }
inline Date dateFromReferenceSeconds(double seconds) {
  return dateFromUnixSeconds(seconds + static_cast<double>(kReferenceDateOffsetSeconds));
}
inline double referenceSeconds(Date d) { return unixSeconds(d) - static_cast<double>(kReferenceDateOffsetSeconds); }

}  // namespace murro
