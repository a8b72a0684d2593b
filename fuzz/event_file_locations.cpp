// The annotator reads location fixes back out of event files whatever state a
// crash, a full disk or a foreign writer left them in: any bytes must read
// without crashing, every reading must carry finite numbers, and a file must
// give exactly the readings its lines give one by one, in order. The same
// bytes are also read as a date, as the reader does with "event_date".
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "events/EventFileToLocationsConverter.h"

namespace {
const murro::Date kNow = murro::Date(std::chrono::seconds(1800000000));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto readings = murro::EventFileToLocationsConverter::locationsFromText(text, kNow);
  std::size_t expected = 0;
  std::string_view rest = text;
  for (;;) {
    const auto end = rest.find('\n');
    for (const auto& r : murro::EventFileToLocationsConverter::locationsFromText(rest.substr(0, end), kNow)) {
      if (expected >= readings.size() || readings[expected].latitude != r.latitude ||
          readings[expected].visitId != r.visitId)
        std::abort();
      ++expected;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (expected != readings.size()) std::abort();
  for (const auto& r : readings) {
    for (double v : {r.latitude, r.longitude, r.horizontalAccuracy, r.verticalAccuracy, r.altitude, r.course, r.speed})
      if (!std::isfinite(v)) std::abort();
    if (r.timestamp && *r.timestamp != r.eventDate) std::abort();
    if (!r.timestamp && r.eventDate != kNow) std::abort();
  }
  (void)murro::parseEventDate(text);
  return 0;
}
