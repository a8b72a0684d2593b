#include "visits/RegionChecker.h"

namespace murro {
namespace {

struct Box {
  double latitudeFrom;
  double latitudeTo;
  double longitudeFrom;
  double longitudeTo;
};

constexpr Box kUnitedStates[] = {
    {31.26, 48.96, -126.07, -100.73},        // contiguous states, west
    {31.26, 47.62698, -100.73, -66.546929},  // contiguous states, east
    {24.89, 31.26, -105.75, -79.29},         // southern band
    {56.52, 71.54, -168.08, -139.61},        // Alaska
    {17.92, 23.14, -161.47, -153.33},        // Hawaii
};

}  // namespace

bool RegionChecker::isCoordInRegion(double latitude, double longitude, Region region) const {
  if (region == Region::anywhere) return true;
  // NaN fails every comparison, so an unknown position is never inside.
  for (const Box& b : kUnitedStates) {
    if (latitude >= b.latitudeFrom && latitude <= b.latitudeTo && longitude >= b.longitudeFrom &&
        longitude <= b.longitudeTo)
      return true;
  }
  return false;
}

}  // namespace murro
