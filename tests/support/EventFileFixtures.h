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

#include "events/ISdkEventRecorder.h"
#include "events/Zipper.h"

namespace murro::testing {

struct LocationLine {
  double latitude = 40.7484;
  double longitude = -73.9967;
  double hacc = 10;
  std::int64_t visitId = 7;
  std::string correlationId = "CORR-1";
  std::string parentCorrelationId = "PARENT-1";
  bool obfuscated = false;
};

// One `location` event line (with its line feed): coordinates and vertical
// accuracy as decimal text, "obfuscated" as "true"/"false", as recorded.
inline std::string locationLine(const LocationLine& l) {
  nlohmann::json details = {
      {"latitude", nlohmann::json(l.latitude).dump()},
      {"longitude", nlohmann::json(l.longitude).dump()},
      {"hacc", l.hacc},
      {"vacc", "3.5"},
      {"event_date", "2027-01-15 08:00:00 +0000"},
      {"altitude", 12.5},
      {"course", -1.0},
      {"speed", 0.0},
      {"significant_change", false},
      {"visit", true},
      {"obfuscated", l.obfuscated ? "true" : "false"},
      {"correlation_id", l.correlationId},
      {"parent_correlation_id", l.parentCorrelationId},
      {"visit_id", l.visitId},
      {"interval", 120},
      {"dist", 0},
  };
  return nlohmann::json{{"event_type", 503}, {"event_id", "S_1"}, {"details", details}}.dump() + "\n";
}

// The details of that line, as a caller hands them to the recorder.
inline EventDetails locationDetails(const LocationLine& l) {
  EventDetails details;
  const auto line = nlohmann::json::parse(locationLine(l));
  for (const auto& [key, value] : line["details"].items()) {
    if (value.is_string()) {
      details[key] = value.get<std::string>();
    } else if (value.is_boolean()) {
      details[key] = value.get<bool>();
    } else if (value.is_number_integer()) {
      details[key] = value.get<std::int64_t>();
    } else {
      details[key] = value.get<double>();
    }
  }
  return details;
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
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path().filename().string());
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
