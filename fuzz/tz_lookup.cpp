// The time zone script the simulator and the local services read comes from
// outside: any bytes must parse to a lookup or to an error, and a lookup that
// parsed must answer any coordinate, grid lines and corners among them,
// without reading outside its tree.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string_view>

#include "TimeZoneLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lookup = pelliksim::TimeZoneLookup::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!lookup) {
    if (lookup.error().empty()) std::abort();
    return 0;
  }
  static const std::regex nautical("Etc/GMT([+-][0-9]{1,2})?");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double points[][2] = {{0, 0},       {89.9999999, -180}, {-90, 180}, {-90, -180}, {45, 7.5},
                              {-37.5, 150}, {41.88, -87.63},    {90, 0},    {nan, 0},    {-89.9999999, 179.9999999}};
  for (const auto& p : points) {
    // An answer is a name, never the open sea's.
    const auto zone = lookup.value().zoneAt(p[0], p[1]);
    if (zone && (zone->empty() || std::regex_match(*zone, nautical))) std::abort();
  }
  return 0;
}
