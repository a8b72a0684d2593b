// The annotator reads location fixes back out of event files whatever state a
// crash, a full disk or a foreign writer left them in. The reader scans lines
// without building JSON documents; it must give exactly the readings of the
// reference that parses each line into a document, for any bytes, and every
// reading must carry finite numbers. Two texts are compared per input: the
// bytes as a file, and the bytes (after the first) as the value of one detail
// of a recorded location line or as the details themselves, the first byte
// picking which; that keeps the fuzzer on the paths that read values. The
// bytes are also read as a date, as the reader does with "event_date".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/DomLocationReader.h"
#include "base/DateText.h"
#include "events/EventFileToLocationsConverter.h"

namespace {

const murro::Date kNow = murro::Date(std::chrono::seconds(1800000000));

// A location line as the SDK writes it, split around each detail's value.
constexpr std::string_view kKeys[] = {"altitude",
                                      "correlation_id",
                                      "course",
                                      "event_date",
                                      "hacc",
                                      "latitude",
                                      "longitude",
                                      "obfuscated",
                                      "parent_correlation_id",
                                      "significant_change",
                                      "speed",
                                      "vacc",
                                      "visit",
                                      "visit_id"};
constexpr std::string_view kValues[] = {"12.5",         "\"CORR-1\"",
                                        "-1.0",         "\"2027-01-15 08:00:00 +0000\"",
                                        "65.0",         "\"40.7484\"",
                                        "\"-73.9967\"", "\"false\"",
                                        "\"PARENT-1\"", "false",
                                        "0.0",          "\"3.5\"",
                                        "true",         "7"};

std::string lineWithValue(std::size_t key, std::string_view value) {
  if (key == std::size(kKeys)) return R"({"event_type":503,"details":)" + std::string(value) + "}";
  std::string line = R"({"app_id":"app","capture_time":1800000000.0,"details":{)";
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (i) line += ',';
    line += '"';
    line += kKeys[i];
    line += "\":";
    line += i == key ? value : kValues[i];
  }
  line += R"(},"event_id":"S_1","event_type":503,"platform_version":"17.0"})";
  return line;
}

void compare(std::string_view text) {
  const auto readings = murro::EventFileToLocationsConverter::locationsFromText(text, kNow);
  const auto expected = murro::testing::dom_reference::locationsFromText(text, kNow);
  if (!murro::testing::dom_reference::sameReadings(readings, expected)) {
    std::fprintf(stderr, "readings differ from the document reference: %zu read, %zu expected\n", readings.size(),
                 expected.size());
    std::abort();
  }
  for (const auto& r : readings) {
    for (double v : {r.latitude, r.longitude, r.horizontalAccuracy, r.verticalAccuracy, r.altitude, r.course, r.speed})
      if (!std::isfinite(v)) std::abort();
    if (r.timestamp && *r.timestamp != r.eventDate) std::abort();
    if (!r.timestamp && r.eventDate != kNow) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compare(text);
  if (size > 0) compare(lineWithValue(data[0] % (std::size(kKeys) + 1), text.substr(1)));
  (void)murro::parseDateText(text, murro::DateTextForm::eventDate);
  return 0;
}
