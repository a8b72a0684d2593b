#pragma once
// The outlines beneath the report's maps: the states and counties of the
// us-atlas package (the Census Bureau's cartographic boundaries as TopoJSON),
// cut to what a map shows and drawn into the page, so the page still fetches
// nothing and carries only the few shapes it needs.
#include <cstddef>
#include <string>

#include "MapProjection.h"
#include "TopoJson.h"
#include "base/Result.h"

namespace pelliksim {

// The file of the package the layer is drawn from: counties and the states
// merged from them, in longitude and latitude.
inline constexpr const char* kUsAtlasFile = "counties-10m.json";

// Reads `directory`/counties-10m.json. Errors name the file and what is wrong
// with it; a topology without a "states" or "counties" object is one.
murro::Result<Topology> loadUsAtlas(const std::string& directory);

struct BaseLayer {
  std::string svg;  // an SVG group, or empty when nothing lies in view
  std::size_t counties = 0;
  std::size_t states = 0;
};

// The counties (filled, as land) and the states (outlined) that reach into
// the projection's square, cut a little beyond its edges.
BaseLayer drawBaseLayer(const Topology& atlas, const MapProjection& projection);

}  // namespace pelliksim
