// The atlas pellik-sim report draws beneath its maps is a file from outside:
// any bytes must decode to a topology whose every arc reference resolves and
// whose every coordinate is finite, or to an error; drawing what decodes must
// stay inside the map it is drawn on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "BaseLayer.h"
#include "MapProjection.h"
#include "TopoJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pelliksim::TopologyLimits limits{.maxBytes = 1 << 20, .maxDepth = 64, .maxRingPoints = 1 << 16};
  auto topology = pelliksim::decodeTopology(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  if (!topology) {
    if (topology.error().empty()) std::abort();
    return 0;
  }
  const auto& t = topology.value();
  std::size_t points = 0;
  for (const auto& [name, features] : t.objects)
    for (const auto& feature : features)
      for (const auto& polygon : feature.polygons)
        for (const auto& ring : polygon) {
          for (const auto& p : t.ringPoints(ring)) {
            if (!std::isfinite(p.lon) || !std::isfinite(p.lat)) std::abort();
            ++points;
          }
        }
  if (points > limits.maxRingPoints) std::abort();
  // The seeds lie around here; a view there draws whatever reaches it.
  const pelliksim::MapProjection projection(41.4, 41.9, -88, -87.4, 520);
  const auto layer = pelliksim::drawBaseLayer(t, projection);
  // Every path is plain numbers, cut to a little beyond the square.
  for (std::size_t at = layer.svg.find(" d=\""); at != std::string::npos; at = layer.svg.find(" d=\"", at + 1)) {
    const std::size_t end = layer.svg.find('"', at + 4);
    const std::string d = layer.svg.substr(at + 4, end - at - 4);
    if (d.find_first_not_of("0123456789.,- MLZ") != std::string::npos) std::abort();
    for (const char* p = d.c_str(); *p;) {
      char* next = nullptr;
      const double v = std::strtod(p, &next);
      if (next == p) {
        ++p;
        continue;
      }
      if (v < -4.1 || v > 524.1) std::abort();
      p = next;
    }
  }
  return 0;
}
