/*
 * Computes distances, nearest points and latitude shifts for Location, and converts it to and from
 * its keyed-archive record. Distances use GeographicLib's WGS-84 inverse problem only after both
 * points pass a range check, and getClosestLatLng builds on those distances. Archive reading goes
 * through archivedDouble, so numbers stored as integers or Booleans still load.
 */
#include "visits/Location.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <limits>

#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"

namespace murro {
namespace {

constexpr const char* kClassName = "Location";
// This is 180/π, and it turns the radian shift in addMetersToLatitude into degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;

bool isCoordinate(const Location& l) {
  // Longitude only has to be finite and is not range-checked, while a latitude such as 91 fails.
  return std::isfinite(l.latitude) && std::isfinite(l.longitude) && std::fabs(l.latitude) <= 90.0;
}

}  // namespace

double archivedDouble(const PlistDict& record, const std::string& key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (const double* d = it->second.asReal()) return *d;
  // An archived integer 45 reads as 45.0.
  if (const std::int64_t* i = it->second.asInteger()) return static_cast<double>(*i);
  if (const bool* b = it->second.asBool()) return *b ? 1 : 0;
  return 0;
}

double Location::distanceFromLocation(const Location& other) const {
  // GeographicLib asserts nothing on bad input but answers garbage; a NaN is
  // an honest "no distance", and compares false against every threshold.
  if (!isCoordinate(*this) || !isCoordinate(other)) return std::numeric_limits<double>::quiet_NaN();
  double metres = 0;
  GeographicLib::Geodesic::WGS84().Inverse(latitude, longitude, other.latitude, other.longitude, metres);
  return metres;
}

Location Location::addMetersToLatitude(double meters) const {
  // A shift of 1000 m gives 1000 / 6371000 ≈ 0.000157 rad, which is about 0.00899° added to the
  // latitude.
  return Location(latitude + meters / earthRadius * kDegreesPerRadian, longitude);
}

std::optional<Location> Location::getClosestLatLng(const std::vector<Location>& locations) const {
  if (locations.empty()) return std::nullopt;
  std::size_t best = 0;
  // The first element is the baseline. The strict < below keeps the earlier element on ties.
  double bestDistance = distanceFromLocation(locations[0]);
  for (std::size_t i = 1; i < locations.size(); ++i) {
    const double d = distanceFromLocation(locations[i]);
    // A first element with no distance (NaN) gives way to any real one.
    if (d < bestDistance || (std::isnan(bestDistance) && !std::isnan(d))) {
      best = i;
      bestDistance = d;
    }
  }
  return locations[best];
}

std::string Location::description() const {
  return Tracer::toJSON(PlistValue(PlistDict{{"latitude", latitude}, {"longtitude", longitude}}));
}

PlistValue Location::toArchive() const {
  PlistDict d = keyed_archive::record(kClassName);
  d["latitude"] = latitude;
  d["longitude"] = longitude;
  return PlistValue(std::move(d));
}

std::optional<Location> Location::fromArchive(const PlistValue& value) {
  if (keyed_archive::className(value) != kClassName) return std::nullopt;
  const PlistDict& d = *value.asDict();
  return Location(archivedDouble(d, "latitude"), archivedDouble(d, "longitude"));
}

}  // namespace murro
