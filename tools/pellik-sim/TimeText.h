#pragma once
// How the simulator's outputs write a moment: UTC, by a strftime pattern.
#include <cmath>
#include <ctime>
#include <string>

#include "platform/Date.h"

namespace pelliksim {

inline std::string utcText(double unixSeconds, const char* pattern = "%Y-%m-%dT%H:%M:%SZ") {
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
