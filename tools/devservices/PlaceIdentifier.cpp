#include "PlaceIdentifier.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

#include "base/DateText.h"
#include "visits/Location.h"

namespace devservices {
namespace {

using nlohmann::json;

constexpr double kClusterMetres = 150;
constexpr double kMinimumRadiusMetres = 100;
constexpr std::int64_t kDay = 86400;
// A stay longer than this is cut: one garbage departure must not make the
// service walk through thousands of years of nights.
constexpr std::int64_t kLongestStay = 14 * kDay;
// Home is where the user sleeps: an hour of "night" at the office on a late
// evening is no home. Naming a wrong home is worse than naming none, since
// the device then coarsens around the wrong place and the real home leaves
// it in the clear; with none named it coarsens everything.
constexpr double kLeastNightForHome = 3 * 3600;
constexpr std::int64_t kWidestOffset = 14 * 3600;

struct Stay {
  murro::Location centre;
  std::int64_t arrival = 0;    // seconds since 1970, UTC
  std::int64_t departure = 0;  // equal to arrival when the visit has not ended
  std::int64_t utcOffset = 0;  // seconds east of UTC, from the record (at upload time)
};

struct Cluster {
  murro::Location centre;
  double weight = 0;   // dwell seconds of the members, at least 1 each
  double night = 0;    // dwell seconds in 22:00-06:00 local
  double workday = 0;  // dwell seconds in 09:00-17:00 local, Monday to Friday
  std::vector<murro::Location> members;
};

std::optional<double> coordinate(const json& details, const char* key) {
  auto it = details.find(key);
  if (it == details.end()) return std::nullopt;
  double value;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Unix seconds of a date in the SDK's event date form.
std::optional<std::int64_t> instant(const json& details, const char* key) {
  auto it = details.find(key);
  if (it == details.end() || !it->is_string()) return std::nullopt;
  const auto date = murro::parseDateText(it->get_ref<const std::string&>(), murro::DateTextForm::eventDate);
  if (!date) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*date).time_since_epoch().count();
}

std::optional<Stay> stayOf(const std::string& line) {
  const json record = json::parse(line, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto details = record.find("details");
  if (details == record.end() || !details->is_object()) return std::nullopt;
  const auto latitude = coordinate(*details, "latitude");
  const auto longitude = coordinate(*details, "longitude");
  const auto arrival = instant(*details, "arrival");
  if (!latitude || !longitude || !arrival || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180)
    return std::nullopt;
  Stay stay{murro::Location(*latitude, *longitude), *arrival, *arrival, 0};
  if (auto departure = instant(*details, "departure"); departure && *departure > *arrival)
    stay.departure = std::min(*departure, *arrival + kLongestStay);
  if (auto offset = record.find("seconds_from_gmt"); offset != record.end() && offset->is_number_integer())
    stay.utcOffset = std::clamp<std::int64_t>(offset->get<std::int64_t>(), -14 * 3600, 14 * 3600);
  return stay;
}

double overlap(std::int64_t from, std::int64_t to, std::int64_t windowFrom, std::int64_t windowTo) {
  return static_cast<double>(std::max<std::int64_t>(0, std::min(to, windowTo) - std::max(from, windowFrom)));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Dwell of the stay inside the night and the weekday working windows, on
// the user's clock during the stay: each window's ends are placed with the
// offset in force at them, so a stay across a daylight-saving change is
// judged by the clock the user lived by, not by the clock at upload.
void score(const Stay& stay, const LocalOffset& localOffset, double& night, double& workday) {
  const auto offsetAt = [&](std::int64_t at) -> std::int64_t {
    if (localOffset)
      if (auto offset = localOffset(stay.centre.latitude, stay.centre.longitude, at))
        return std::clamp<std::int64_t>(*offset, -kWidestOffset, kWidestOffset);
    return stay.utcOffset;
  };
  // A local time as UTC: the offset is taken where that local time falls.
  const auto utcOf = [&](std::int64_t local) { return local - offsetAt(local - offsetAt(local - stay.utcOffset)); };
  const std::int64_t first = floorDiv(stay.arrival - kWidestOffset, kDay) - 1;
  const std::int64_t last = floorDiv(stay.departure + kWidestOffset, kDay);
  for (std::int64_t day = first; day <= last; ++day) {
    const std::int64_t midnight = day * kDay;  // on the user's clock
    night += overlap(stay.arrival, stay.departure, utcOf(midnight + 22 * 3600), utcOf(midnight + kDay + 6 * 3600));
    const std::int64_t weekday = ((day + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
    if (weekday >= 1 && weekday <= 5)
      workday += overlap(stay.arrival, stay.departure, utcOf(midnight + 9 * 3600), utcOf(midnight + 17 * 3600));
  }
}

json placeJson(const Cluster& cluster) {
  double radius = kMinimumRadiusMetres;
  for (const auto& member : cluster.members) radius = std::max(radius, cluster.centre.distanceFromLocation(member));
  return json{{"latitude", cluster.centre.latitude}, {"longitude", cluster.centre.longitude}, {"radius", radius}};
}

}  // namespace

json identifyPlaces(const std::string& uploadedVisits, const LocalOffset& localOffset) {
  std::vector<Stay> stays;
  std::istringstream lines(uploadedVisits);
  for (std::string line; std::getline(lines, line);)
    if (auto stay = stayOf(line)) stays.push_back(*stay);
  // Longest stays first, so each cluster grows around where the user spends
  // the most time rather than around whichever visit came first.
  std::stable_sort(stays.begin(), stays.end(),
                   [](const Stay& a, const Stay& b) { return a.departure - a.arrival > b.departure - b.arrival; });

  std::vector<Cluster> clusters;
  for (const auto& stay : stays) {
    Cluster* nearest = nullptr;
    double nearestDistance = kClusterMetres;
    for (auto& cluster : clusters) {
      const double d = cluster.centre.distanceFromLocation(stay.centre);
      if (d <= nearestDistance) nearest = &cluster, nearestDistance = d;
    }
    if (!nearest) nearest = &clusters.emplace_back(Cluster{stay.centre, 0, 0, 0, {}});
    const double weight = std::max<double>(1, static_cast<double>(stay.departure - stay.arrival));
    const double total = nearest->weight + weight;
    nearest->centre =
        murro::Location((nearest->centre.latitude * nearest->weight + stay.centre.latitude * weight) / total,
                        (nearest->centre.longitude * nearest->weight + stay.centre.longitude * weight) / total);
    nearest->weight = total;
    nearest->members.push_back(stay.centre);
    score(stay, localOffset, nearest->night, nearest->workday);
  }

  const Cluster* home = nullptr;
  for (const auto& cluster : clusters)
    if (cluster.night >= kLeastNightForHome && (!home || cluster.night > home->night)) home = &cluster;
  const Cluster* work = nullptr;
  for (const auto& cluster : clusters)
    if (&cluster != home && cluster.workday > 0 && (!work || cluster.workday > work->workday)) work = &cluster;
  return json{{"home", home ? placeJson(*home) : json::object()}, {"work", work ? placeJson(*work) : json::object()}};
}

}  // namespace devservices
