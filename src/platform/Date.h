#pragma once
// Dates are instants on the system clock at microsecond resolution. Only
// src/platform/ reads a real clock; everything else asks app/AppClock.
#include <chrono>
#include <cstdint>

namespace murro {

using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
inline constexpr std::int64_t kReferenceDateOffsetSeconds = 978307200;

inline Date dateFromUnixSeconds(double seconds) {
  return Date(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6 + (seconds >= 0 ? 0.5 : -0.5))));
}
inline double unixSeconds(Date d) {
  return static_cast<double>(d.time_since_epoch().count()) / 1e6;
}
inline Date dateFromReferenceSeconds(double seconds) {
  return dateFromUnixSeconds(seconds + static_cast<double>(kReferenceDateOffsetSeconds));
}
inline double referenceSeconds(Date d) {
  return unixSeconds(d) - static_cast<double>(kReferenceDateOffsetSeconds);
}

}  // namespace murro
