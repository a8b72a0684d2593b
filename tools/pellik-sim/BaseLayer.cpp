/*
 * Reads the us-atlas topology after checking its size, and draws its counties and states as SVG
 * paths in the projection's square. Each feature whose box reaches the view has every ring
 * projected, clamped, cut to the square widened by kCutMargin in four Sutherland-Hodgman passes,
 * and written as a closed path of rounded text. Counties are drawn first and states after, so
 * state outlines paint over county fills; a county's title gains its state's name.
 */
#include "BaseLayer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "HtmlText.h"

namespace fs = std::filesystem;
using murro::fail;

namespace pelliksim {
namespace {

// How far beyond the square the shapes are cut: the cut edges then lie
// outside what is visible, under no stroke.
constexpr double kCutMargin = 4;

struct Xy {
  double x;
  double y;
};

// One Sutherland-Hodgman pass: what of the ring lies on the inner side of
// one edge of the (convex) cutting square. The result may run along the
// edge, which lies out of sight.
template <class Inside, class Cross>
std::vector<Xy> cutBy(const std::vector<Xy>& ring, Inside inside, Cross cross) {
  std::vector<Xy> out;
  // Starting from the last point closes the ring, so the edge from last back to first is cut like
  // any other.
  if (ring.empty()) return out;
  Xy previous = ring.back();
  bool previousIn = inside(previous);
  for (const Xy& p : ring) {
    const bool in = inside(p);
    // cross runs only when the two points lie on opposite sides of the edge, so for a vertical cut
    // their x values differ and atX never divides by zero; the same holds for y in atY.
    if (in != previousIn) out.push_back(cross(previous, p));
    if (in) out.push_back(p);
    previous = p;
    previousIn = in;
  }
  return out;
}

std::vector<Xy> cutToSquare(std::vector<Xy> ring, double lo, double hi) {
  auto atX = [](double x) {
    return [x](const Xy& a, const Xy& b) { return Xy{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
  };
  auto atY = [](double y) {
    return [y](const Xy& a, const Xy& b) { return Xy{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
  };
  // The square has the same bounds on both axes, so lo and hi serve for x and for y; a ring wholly
  // outside comes back empty.
  ring = cutBy(
      ring, [lo](const Xy& p) { return p.x >= lo; }, atX(lo));
  ring = cutBy(
      ring, [hi](const Xy& p) { return p.x <= hi; }, atX(hi));
  ring = cutBy(
      ring, [lo](const Xy& p) { return p.y >= lo; }, atY(lo));
  ring = cutBy(
      ring, [hi](const Xy& p) { return p.y <= hi; }, atY(hi));
  return ring;
}

// The feature's rings in view as SVG path data; empty when none is.
std::string pathData(const Topology& atlas, const TopoFeature& feature, const MapProjection& projection) {
  const double lo = -kCutMargin, hi = projection.size() + kCutMargin;
  std::string d;
  for (const auto& polygon : feature.polygons)
    for (const auto& ring : polygon) {
      std::vector<Xy> xy;
      // Clamped first: a position absurdly far off still cuts cleanly.
      auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -1e7, 1e7); };
      // A NaN coordinate becomes 0, since std::clamp alone would pass it through.
      for (const GeoPoint& p : atlas.ringPoints(ring))
        xy.push_back({clamp(projection.x(p.lon)), clamp(projection.y(p.lat))});
      xy = cutToSquare(std::move(xy), lo, hi);
      // Written at a tenth of a unit; points that round together are one.
      std::vector<std::string> points;
      for (const Xy& p : xy) {
        std::string text = fmt(p.x) + "," + fmt(p.y);
        if (points.empty() || points.back() != text) points.push_back(std::move(text));
      }
      while (points.size() > 1 && points.back() == points.front()) points.pop_back();
      if (points.size() < 3) continue;
      // After L, the further pairs are implicit line-to commands in SVG path syntax.
      d += "M" + points[0] + "L" + points[1];
      for (std::size_t i = 2; i < points.size(); ++i) d += " " + points[i];
      d += "Z";
    }
  return d;
}

const std::vector<TopoFeature>* object(const Topology& atlas, const char* name) {
  const auto it = atlas.objects.find(name);
  return it == atlas.objects.end() ? nullptr : &it->second;
}

}  // namespace

murro::Result<Topology> loadUsAtlas(const std::string& directory) {
  const fs::path path = fs::path(directory) / kUsAtlasFile;
  const std::string name = path.string();
  std::error_code ec;
  // An error from the check is also reported as no such file.
  if (!fs::is_regular_file(path, ec)) return fail(name + ": no such file");
  const TopologyLimits limits;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(name + ": " + ec.message());
  // The size is checked against the same limits decodeTopology receives, before the file is read
  // whole into memory.
  if (size > limits.maxBytes) return fail(name + ": larger than " + std::to_string(limits.maxBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return fail(name + ": cannot be read");
  auto topology = decodeTopology(text.str(), limits);
  if (!topology) return fail(name + ": " + topology.error());
  if (!object(topology.value(), "states") && !object(topology.value(), "counties"))
    return fail(name + ": has neither a \"states\" nor a \"counties\" object");
  return topology;
}

BaseLayer drawBaseLayer(const Topology& atlas, const MapProjection& projection) {
  BaseLayer layer;
  // The geographic view, widened by the margin, lets features wholly out of sight be skipped
  // before any of their points is projected.
  const GeoBox view = projection.view(kCutMargin);
  std::map<std::string, std::string> stateNames;
  if (const auto* states = object(atlas, "states"))
    for (const auto& state : *states) stateNames[state.id] = state.name;

  std::ostringstream svg;
  auto draw = [&](const char* which, const char* cls, std::size_t& count) {
    const auto* features = object(atlas, which);
    if (!features) return;
    for (const auto& feature : *features) {
      if (!feature.box.intersects(view)) continue;
      const std::string d = pathData(atlas, feature, projection);
      if (d.empty()) continue;
      std::string title = feature.name;
      if (std::string(which) == "counties") {
        // A county's state is found by the first two characters of its id among the states' ids; a
        // missing or unnamed state leaves the title as the county name.
        const auto state = stateNames.find(feature.id.substr(0, 2));
        if (state != stateNames.end() && !state->second.empty()) title += ", " + state->second;
      }
      svg << "<path class=\"" << cls << "\" d=\"" << d << "\"><title>" << escape(title) << "</title></path>";
      ++count;
    }
  };
  draw("counties", "base-county", layer.counties);
  draw("states", "base-state", layer.states);
  // With nothing drawn, svg stays empty rather than holding an empty group.
  if (layer.counties + layer.states > 0) layer.svg = "<g class=\"base-layer\">" + svg.str() + "</g>";
  return layer;
}

}  // namespace pelliksim
