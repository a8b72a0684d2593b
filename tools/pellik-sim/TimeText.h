#pragma once
// How the simulator's outputs write a moment: UTC, by a strftime pattern, and
// on the device's clock with its offset; and how it reads its own.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/DateText.h"
#include "platform/TimeZone.h"

namespace pelliksim {

inline std::string utcText(double unixSeconds, const char* pattern = "%Y-%m-%dT%H:%M:%SZ") {
  // Times read back from the bucket can be anything; past some thirty
  // thousand years (or not a number) there is no date to write, and the
  // conversion to the SDK's microseconds would overflow.
  if (!(std::abs(unixSeconds) < 1e12)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", unixSeconds);
    return buf;
  }
  return murro::formatUtc(murro::Date(std::chrono::seconds(static_cast<std::int64_t>(std::floor(unixSeconds)))),
                          pattern);
}

// The simulator's own texts (--start, --until, the saved clock) read as traces do.
inline std::optional<murro::Date> parseIso8601(const std::string& text) {
  return murro::parseDateText(text, murro::DateTextForm::iso8601);
}

inline std::string iso8601(murro::Date d) {
  return murro::formatDateText(std::chrono::floor<std::chrono::seconds>(d), murro::DateTextForm::iso8601);
}

// "2026-12-14 18:57:03 -06:00": the device's clock at that moment, with the
// zone's offset then.
inline std::string localText(double unixSeconds, const murro::ITimeZone& zone) {
  if (!(std::abs(unixSeconds) < 1e13)) return utcText(unixSeconds);
  const auto offset = zone.secondsFromGmt(murro::dateFromUnixSeconds(unixSeconds));
  if (!offset) return utcText(unixSeconds);
  const long long magnitude = *offset < 0 ? -*offset : *offset;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, " %c%02lld:%02lld", *offset < 0 ? '-' : '+', magnitude / 3600,
                magnitude % 3600 / 60);
  return utcText(unixSeconds + static_cast<double>(*offset), "%Y-%m-%d %H:%M:%S") + suffix;
}

}  // namespace pelliksim
