#pragma once
// A reader of TopoJSON topologies (the format of the us-atlas outlines the
// report draws beneath its maps): the shared arcs, decoded to degrees, and
// the polygonal features of each named object as rings of arc references.
//
// The file comes from outside the project, so everything in it is checked
// before use: a topology that decodes has only arc references that exist,
// finite coordinates, and rings that stay within the limits below. Anything
// else is an error saying where the file went wrong.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "MapProjection.h"
#include "base/Result.h"

namespace pelliksim {

struct GeoPoint {
  double lon = 0;
  double lat = 0;
};

// A ring as TopoJSON writes it: arc i forwards as i, backwards as ~i (-i-1).
using ArcRing = std::vector<std::int32_t>;

struct TopoFeature {
  std::string id;    // the geometry's "id" (FIPS code in us-atlas), as text
  std::string name;  // properties.name, when there is one
  // Each polygon is its outer ring followed by its holes.
  std::vector<std::vector<ArcRing>> polygons;
  GeoBox box;  // of every arc its rings use
};

struct Topology {
  std::vector<std::vector<GeoPoint>> arcs;
  std::vector<GeoBox> arcBoxes;
  // The polygons and multipolygons of each top-level object, geometry
  // collections flattened; points and lines are left out.
  std::map<std::string, std::vector<TopoFeature>, std::less<>> objects;

  // The ring's positions, each arc after the first without the position it
  // shares with the one before. REQUIRES: a ring of this topology.
  std::vector<GeoPoint> ringPoints(const ArcRing& ring) const;
};

struct TopologyLimits {
  std::size_t maxBytes = std::size_t{64} << 20;
  // Brackets and braces open at once. A topology needs about ten; deeper
  // input is refused before it is parsed.
  int maxDepth = 64;
  // Positions all rings together would yield: bounds the work of drawing a
  // file whose rings repeat one long arc over and over.
  std::size_t maxRingPoints = std::size_t{8} << 20;
};

murro::Result<Topology> decodeTopology(std::string_view text, const TopologyLimits& limits = {});

}  // namespace pelliksim
