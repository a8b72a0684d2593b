#pragma once
// A point on the Earth: the centre of a personalized place and the base of
// every location reading. Distances are geodesics on the WGS-84 ellipsoid.
#include <optional>
#include <string>
#include <vector>

#include "base/PlistValue.h"

namespace murro {

// A latitude/longitude pair in degrees, as the location service hands it over.
struct LocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
};

class Location {
 public:
  // The mean Earth radius the latitude shift below works with, in metres.
  static constexpr double earthRadius = 6371000.0;

  Location() = default;
  Location(double latitude, double longitude) : latitude(latitude), longitude(longitude) {}
  explicit Location(const LocationCoordinate2D& coordinate)
      : latitude(coordinate.latitude), longitude(coordinate.longitude) {}
  virtual ~Location() = default;
  Location(const Location&) = default;
  Location& operator=(const Location&) = default;

  double latitude = 0;
  double longitude = 0;

  // Geodesic distance in metres on WGS-84; NaN when either point is not a
  // finite coordinate.
  double distanceFromLocation(const Location& other) const;
  double getDistance(const Location& other) const { return distanceFromLocation(other); }

  LocationCoordinate2D toCoordinate() const { return {latitude, longitude}; }
  // Moves north by `meters` along a sphere of earthRadius; the longitude stays.
  Location addMetersToLatitude(double meters) const;
  // The nearest of `locations`; on a tie the earlier one; none for an empty list.
  std::optional<Location> getClosestLatLng(const std::vector<Location>& locations) const;
  // Exact equality of both coordinates.
  bool equals(const Location& other) const { return latitude == other.latitude && longitude == other.longitude; }

  // {"latitude": ..., "longtitude": ...} as JSON text; the misspelt key is
  // what log readers of the SDK's output already search for.
  std::string description() const;

  // Archive form: a record of class "Location" with the doubles "latitude"
  // and "longitude".
  PlistValue toArchive() const;
  // A member stored as any number (or Boolean) is read as a double, anything
  // else as 0. None when `value` is not a Location record.
  static std::optional<Location> fromArchive(const PlistValue& value);
};

// A member of an archived record read as a double: numbers (and Booleans) as
// themselves, anything else (or nothing) as 0.
double archivedDouble(const PlistDict& record, const std::string& key);

}  // namespace murro
