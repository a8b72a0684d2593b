#pragma once
// How the simulator's outputs write a moment: UTC, by a strftime pattern.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/Date.h"

namespace pelliksim {

inline std::string utcText(double unixSeconds, const char* pattern = "%Y-%m-%dT%H:%M:%SZ") {
  // Times read back from the bucket can be anything; past a few hundred
  // thousand years (or not a number) there is no date to write, and the
  // conversion below would be undefined.
  if (!(std::abs(unixSeconds) < 1e13)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", unixSeconds);
    return buf;
  }
  const std::time_t t = static_cast<std::time_t>(std::floor(unixSeconds));
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::to_string(t);
  char buf[64];
  return std::strftime(buf, sizeof buf, pattern, &tm) ? std::string(buf) : std::to_string(t);
}

inline std::string iso8601(murro::Date d) {
  return utcText(static_cast<double>(std::chrono::floor<std::chrono::seconds>(d.time_since_epoch()).count()));
}

}  // namespace pelliksim
