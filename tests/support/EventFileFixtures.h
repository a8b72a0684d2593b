#pragma once
// Event-file content for rollover tests: location lines as the sensing layer
// writes them, and a reader of whatever the event directory holds.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/EventToJsonConverter.h"
#include "events/EventType.h"
#include "events/ISdkEventRecorder.h"
#include "events/Zipper.h"
#include "sensing/DegreesObfuscator.h"
#include "sensing/LocationManager.h"
#include "sensing/SensorByConfigPullingManager.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace murro::testing {

struct LocationLine {
  double latitude = 40.7484;
  double longitude = -73.9967;
  double hacc = 10;
  std::int64_t visitId = 7;
  std::string correlationId = "CORR-1";
  std::string parentCorrelationId = "PARENT-1";
  // Coarsened to the grid, as near home; the coordinates change with it.
  bool obfuscated = false;
};

// No home, no work: with the host's never-coarsen switch set every position
// is written exact, without it every position is coarsened.
class NoPersonalizedPlaces final : public IPersonalizedPlacesRepository {
 public:
  std::vector<PersonalizedPlace> getPlaces(PersonalizedPlaceType) override { return {}; }
  void updatePersonalizedPlaces(const std::string&) override {}
};

// The details of one fix as a pull hands them to the recorder, made by the
// SDK's own writers (the reading's details, stamped with the pull's ids), so
// the readers of event files are tested on what is really written: a visit
// id as decimal text, coordinates and vertical accuracy as text, and so on.
inline EventDetails locationDetails(const LocationLine& l) {
  LocationFix fix;
  fix.latitude = l.latitude;
  fix.longitude = l.longitude;
  fix.horizontalAccuracy = l.hacc;
  fix.verticalAccuracy = 3.5;
  fix.altitude = 12.5;
  fix.course = -1;
  fix.speed = 0;
  fix.timestamp = Date(std::chrono::seconds(1800000000));  // 2027-01-15 08:00:00 UTC
  LocationReading reading(fix, false);
  reading.visit = true;
  DegreesObfuscator obfuscator(std::make_shared<NoPersonalizedPlaces>(), !l.obfuscated);
  return SensorByConfigPullingManager::locationEventDetails(
      reading.getDetails(obfuscator),
      SensorPullContext(l.correlationId, std::to_string(l.visitId), l.parentCorrelationId), kLocationAccuracyBest,
      std::nullopt);
}

// One `location` event line (with its line feed), written by the SDK's own
// record serialiser around those details.
inline std::string locationLine(const LocationLine& l) {
  EventRecord record;
  record.eventTime = 1800000000;
  record.captureTime = 1800000000;
  record.writeTime = 1800000000;
  record.eventType = eventNumber(EventType::location);
  record.appId = "com.example.hostapp";
  record.userId = "USER-1";
  record.eventId = "S_1";
  record.details = locationDetails(l);
  EventToJsonConverter converter;
  return converter.convertToJson(record) + "\n";
}

inline std::string otherEventLine(int eventType = 501) {
  return nlohmann::json{{"event_type", eventType}, {"details", {{"strategy", "x"}}}}.dump() + "\n";
}

inline std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Regular files directly in `dir`, sorted by name.
inline std::vector<std::string> fileNamesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The text of an event file of any kind, gunzipped when compressed.
inline std::string eventFileText(const std::string& path) {
  const std::string raw = readFileText(path);
  if (path.size() < 3 || path.substr(path.size() - 3) != ".gz") return raw;
  const auto bytes = Zipper::gunzip(Bytes(raw.begin(), raw.end()));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not gzip>");
}

}  // namespace murro::testing
