/*
 * Reads every uploaded object's events, keeping each reverseGeocoding event as an AnnotatedPlace
 * and summing the positions of location and visit events under their correlation id and visit id.
 * A second pass gives each place the mean of the first sum that matches, then counts the distinct
 * location correlation ids and how many of them some place names. The helpers turn absent or
 * ill-typed fields into none or empty text rather than failing.
 */
#include "AnnotatedPlaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "events/EventType.h"

using nlohmann::json;

namespace pelliksim {
namespace {

// Only integers from 0 to 1000000 are accepted, and this is checked before the narrowing cast, so
// no out-of-range value reaches int.
std::optional<murro::EventType> typeOf(const json& event) {
  const auto type = event.find("event_type");
  if (type == event.end() || !type->is_number_integer()) return std::nullopt;
  const auto number = type->get<std::int64_t>();
  if (number < 0 || number > 1000000) return std::nullopt;
  return murro::eventTypeFromNumber(static_cast<int>(number));
}

const json* detailsOf(const json& event) {
  const auto details = event.find("details");
  return details != event.end() && details->is_object() ? &*details : nullptr;
}

// A non-text value goes through idText, so visit_id 42 and 42.0 both give "42" and can meet the
// sensors' text "42"; an absent key gives empty, which the matching treats as no id.
std::string textOf(const json& details, const char* key) {
  const auto value = details.find(key);
  if (value == details.end()) return "";
  if (value->is_string()) return value->get<std::string>();
  return idText(*value);
}

// Decimal text counts as a coordinate too; a missing coordinate, a latitude beyond ±90 or a
// longitude beyond ±180 gives none.
std::optional<GeoPoint> positionOf(const json& details) {
  const auto lat = details.contains("latitude") ? eventNumber(details["latitude"]) : std::nullopt;
  const auto lon = details.contains("longitude") ? eventNumber(details["longitude"]) : std::nullopt;
  if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) return std::nullopt;
  return GeoPoint{*lon, *lat};
}

// The located events of one kind, grouped under an id.
struct Sum {
  double lon = 0;
  double lat = 0;
  std::size_t count = 0;
  void add(const GeoPoint& p) {
    lon += p.lon;
    lat += p.lat;
    ++count;
  }
  // A Sum is only created through add, so count is at least one here; for example (-90, 30) and
  // (-92, 32) average to (-91, 31).
  GeoPoint mean() const { return {lon / static_cast<double>(count), lat / static_cast<double>(count)}; }
};

}  // namespace

// Unsigned is tested before signed so large ids keep their value; a whole float under 1e15 prints
// as an integer (7.0 gives "7"), other floats keep their JSON text, and anything else gives empty.
std::string idText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15)
      return std::to_string(static_cast<std::int64_t>(v));
    return value.dump();
  }
  return "";
}

// strtod must consume the whole string and give a finite value: "12.5" gives 12.5, while "12.5x",
// "" and "inf" give none.
std::optional<double> eventNumber(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() && *end == '\0' && std::isfinite(v)) return v;
  }
  return std::nullopt;
}

AnnotationSummary findAnnotatedPlaces(const std::vector<murro::UploadedObject>& objects) {
  std::map<std::string, Sum> locationsByCorrelation, visitsByCorrelation, byVisitId;
  std::set<std::string> visitFiles;
  AnnotationSummary summary;
  for (const auto& object : objects)
    for (const auto& event : object.events) {
      const auto type = typeOf(event);
      const json* details = detailsOf(event);
      if (!type || !details) continue;
      if (*type == murro::EventType::reverseGeocoding) {
        AnnotatedPlace place;
        place.city = textOf(*details, "city");
        place.state = textOf(*details, "state");
        place.postalCode = textOf(*details, "postal_code");
        place.countryCode = textOf(*details, "country_code");
        place.countryName = textOf(*details, "country_name");
        place.visitId = textOf(*details, "visit_id");
        place.correlationId = textOf(*details, "correlation_id");
        place.parentCorrelationId = textOf(*details, "parent_correlation_id");
        if (const auto t = event.find("event_time"); t != event.end() && t->is_number()) place.time = t->get<double>();
        summary.places.push_back(std::move(place));
        continue;
      }
      if (*type != murro::EventType::location && *type != murro::EventType::visit) continue;
      const std::string correlation = textOf(*details, "correlation_id");
      // Inserted before the position check, so a location event without usable coordinates still
      // counts its file.
      if (*type == murro::EventType::location && !correlation.empty()) visitFiles.insert(correlation);
      const auto position = positionOf(*details);
      if (!position) continue;
      if (!correlation.empty())
        (*type == murro::EventType::location ? locationsByCorrelation : visitsByCorrelation)[correlation].add(
            *position);
      // A visit id adds the same position again into byVisitId, independent of the correlation id.
      if (const std::string visitId = textOf(*details, "visit_id"); !visitId.empty()) byVisitId[visitId].add(*position);
    }

  std::set<std::string> annotated;
  for (auto& place : summary.places) {
    // annotated is a set, so several places naming one file count it once.
    if (!place.correlationId.empty() && visitFiles.count(place.correlationId)) annotated.insert(place.correlationId);
    const Sum* from = nullptr;
    // Once from is set, later calls return at once, so the first match in the order below wins;
    // the pointer stays valid because the maps are not changed in this loop.
    auto match = [&](const std::map<std::string, Sum>& sums, const std::string& id, AnnotatedPlace::PlacedBy how) {
      if (from || id.empty()) return;
      if (const auto it = sums.find(id); it != sums.end()) {
        from = &it->second;
        place.placedBy = how;
      }
    };
    match(locationsByCorrelation, place.correlationId, AnnotatedPlace::PlacedBy::locationEvents);
    match(visitsByCorrelation, place.correlationId, AnnotatedPlace::PlacedBy::visitEvents);
    match(byVisitId, place.visitId, AnnotatedPlace::PlacedBy::visitId);
    if (from) {
      place.position = from->mean();
      place.placedFrom = from->count;
    }
  }
  // Stable, so equal times keep read order; a place without a time sorts as time 0.
  std::stable_sort(summary.places.begin(), summary.places.end(),
                   [](const auto& a, const auto& b) { return a.time.value_or(0) < b.time.value_or(0); });
  summary.visitFiles = visitFiles.size();
  summary.annotatedVisitFiles = annotated.size();
  return summary;
}

}  // namespace pelliksim
