/*
 * Decodes TopoJSON text into a Topology whose arcs hold absolute degrees and whose polygonal
 * features hold arc references that have all been checked. decodeTopology refuses text that is too
 * large or nested too deeply, parses it with nlohmann::json without exceptions, and hands the
 * document to a Decoder. The Decoder reads the transform, then the arcs, then the objects, in that
 * order because arc decoding needs the transform and ring checks need the arcs' count, lengths and
 * boxes. Each reader stores its message in error_ and returns false, and decode turns that into
 * the failure. ringPoints later joins a ring's arcs back into one run of positions.
 */
#include "TopoJson.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

using murro::fail;
using nlohmann::json;

namespace pelliksim {
namespace {

// Quantized positions and their running sums stay far inside what a double
// holds exactly, so delta decoding cannot lose or overflow anything.
constexpr double kMaxQuantized = 1e12;

// The deepest nesting of brackets and braces outside strings, stopping once
// past `limit`: nesting is what could exhaust the stack of whatever walks
// the parsed document, so it is refused before parsing.
int nestingDepth(std::string_view text, int limit) {
  // Only brackets and braces outside strings count, so `{"a":[1,"]"]}` gives 2: the ']' inside the
  // string is skipped, and so is the escaped quote in `"\""`.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Stopping here returns limit + 1, which is already enough for the caller to refuse, so a
      // deep input is not scanned to its end.
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Holds state that the readers share: the optional transform, the topology being built, a running
// count of ring positions across every object, and the last error. Each Decoder is used for one
// decode call.
class Decoder {
 public:
  explicit Decoder(const TopologyLimits& limits) : limits_(limits) {}

  murro::Result<Topology> decode(const json& doc) {
    if (!doc.is_object()) return fail(std::string("not a JSON object"));
    const auto type = doc.find("type");
    if (type == doc.end() || *type != "Topology") return fail(std::string("\"type\" is not \"Topology\""));
    // The || chain stops at the first reader that fails, so error_ holds that reader's message.
    // Arcs must be read before objects because arcIndex and readPolygon look up topology_.arcs.
    if (!readTransform(doc) || !readArcs(doc) || !readObjects(doc)) return fail(error_);
    return std::move(topology_);
  }

 private:
  // Returns false so a caller can write `return bad(...)` and both record the message and fail in
  // one step.
  bool bad(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Gives a value only for a JSON number that converts to a finite double. Strings, null and
  // non-finite values all give none.
  static std::optional<double> finite(const json& j) {
    if (!j.is_number()) return std::nullopt;
    const double v = j.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }

  bool readPair(const json& j, const char* what, double& a, double& b) {
    // Exactly two elements are required here, unlike arc positions, which may carry extra elements
    // after the first two.
    if (!j.is_array() || j.size() != 2) return bad(std::string(what) + " is not an array of two numbers");
    const auto x = finite(j[0]), y = finite(j[1]);
    if (!x || !y) return bad(std::string(what) + " is not an array of two numbers");
    a = *x;
    b = *y;
    return true;
  }

  bool readTransform(const json& doc) {
    const auto t = doc.find("transform");
    // A topology with no transform is unquantized, so each position is read as absolute degrees
    // and transform_ stays empty.
    if (t == doc.end()) return true;
    if (!t->is_object()) return bad("\"transform\" is not an object");
    if (!t->contains("scale") || !t->contains("translate")) return bad("\"transform\" lacks scale or translate");
    Transform tr;
    if (!readPair((*t)["scale"], "transform.scale", tr.sx, tr.sy) ||
        !readPair((*t)["translate"], "transform.translate", tr.tx, tr.ty))
      return false;
    transform_ = tr;
    return true;
  }

  bool readArcs(const json& doc) {
    const auto arcs = doc.find("arcs");
    if (arcs == doc.end() || !arcs->is_array()) return bad("\"arcs\" is missing or not an array");
    // References are stored as int32, and a backwards reference is ~i, so every arc index must fit
    // in int32.
    if (arcs->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return bad("too many arcs");
    topology_.arcs.reserve(arcs->size());
    topology_.arcBoxes.reserve(arcs->size());
    for (std::size_t i = 0; i < arcs->size(); ++i) {
      const json& arc = (*arcs)[i];
      const std::string where = "arc " + std::to_string(i);
      // An arc needs at least two positions. ringPoints depends on this, because it drops the
      // first position of every arc after the first.
      if (!arc.is_array() || arc.size() < 2) return bad(where + " is not an array of two or more positions");
      std::vector<GeoPoint> points;
      points.reserve(arc.size());
      double qx = 0, qy = 0;
      // The box starts inverted at ±infinity, so the first position sets all four bounds.
      GeoBox box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
      for (std::size_t k = 0; k < arc.size(); ++k) {
        const json& position = arc[k];
        const std::string at = where + " position " + std::to_string(k);
        if (!position.is_array() || position.size() < 2) return bad(at + " is not an array of numbers");
        const auto x = finite(position[0]), y = finite(position[1]);
        if (!x || !y) return bad(at + " is not an array of numbers");
        GeoPoint p;
        if (transform_) {
          if (std::abs(*x) > kMaxQuantized || std::abs(*y) > kMaxQuantized) return bad(at + " is out of range");
          // Positions after the first are deltas from the one before.
          qx = k == 0 ? *x : qx + *x;
          qy = k == 0 ? *y : qy + *y;
          // For example, with scale [0.5, 0.5] and translate [-100, 30], positions [10,20] then
          // [2,-4] give q = (10,20) → (-95, 40) and then q = (12,16) → (-94, 38).
          p = {qx * transform_->sx + transform_->tx, qy * transform_->sy + transform_->ty};
        } else {
          p = {*x, *y};
        }
        // Finite inputs can still overflow once a very large scale multiplies them, so the decoded
        // result is checked as well.
        if (!std::isfinite(p.lon) || !std::isfinite(p.lat)) return bad(at + " decodes to no finite coordinate");
        box.minLon = std::min(box.minLon, p.lon);
        box.maxLon = std::max(box.maxLon, p.lon);
        box.minLat = std::min(box.minLat, p.lat);
        box.maxLat = std::max(box.maxLat, p.lat);
        points.push_back(p);
      }
      // arcs and arcBoxes are filled in step, so arcBoxes[i] is always the box of arcs[i].
      topology_.arcs.push_back(std::move(points));
      topology_.arcBoxes.push_back(box);
    }
    return true;
  }

  bool readObjects(const json& doc) {
    const auto objects = doc.find("objects");
    if (objects == doc.end() || !objects->is_object()) return bad("\"objects\" is missing or not an object");
    // Every geometry nested under one top-level object lands in a single flat feature list stored
    // under that object's name.
    for (const auto& [name, geometry] : objects->items()) {
      std::vector<TopoFeature> features;
      if (!readGeometry(geometry, "objects." + name, features, 0)) return false;
      topology_.objects.emplace(name, std::move(features));
    }
    return true;
  }

  bool readGeometry(const json& g, const std::string& where, std::vector<TopoFeature>& out, int depth) {
    // depth counts collection levels from 0. It reuses the same limit that bounds bracket nesting,
    // so the nesting pre-check already keeps it small.
    if (depth > limits_.maxDepth) return bad(where + ": geometry collections nested too deeply");
    if (!g.is_object()) return bad(where + " is not an object");
    const auto type = g.find("type");
    // A geometry of type null is allowed and has no shape.
    if (type == g.end() || type->is_null()) return true;
    if (!type->is_string()) return bad(where + ": \"type\" is not text");
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "GeometryCollection") {
      const auto geometries = g.find("geometries");
      if (geometries == g.end() || !geometries->is_array()) return bad(where + ": \"geometries\" is not an array");
      for (std::size_t i = 0; i < geometries->size(); ++i)
        if (!readGeometry((*geometries)[i], where + "[" + std::to_string(i) + "]", out, depth + 1)) return false;
      return true;
    }
    // Points and lines pass without error and without adding a feature.
    if (kind == "Point" || kind == "MultiPoint" || kind == "LineString" || kind == "MultiLineString") return true;
    if (kind != "Polygon" && kind != "MultiPolygon") return bad(where + ": unknown geometry type \"" + kind + "\"");

    TopoFeature feature;
    // A numeric id is kept as its JSON text, so 6037 becomes "6037". An id of any other type
    // leaves the field empty.
    if (const auto id = g.find("id"); id != g.end()) {
      if (id->is_string())
        feature.id = id->get<std::string>();
      else if (id->is_number())
        feature.id = id->dump();
    }
    if (const auto props = g.find("properties"); props != g.end() && props->is_object())
      if (const auto name = props->find("name"); name != props->end() && name->is_string())
        feature.name = name->get<std::string>();
    const auto arcs = g.find("arcs");
    if (arcs == g.end() || !arcs->is_array()) return bad(where + ": \"arcs\" is not an array");
    // The box stays at these inverted infinities if no ring names an arc.
    feature.box = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // A Polygon's arcs is a list of rings, which makes one polygon. A MultiPolygon's arcs is a
    // list of such lists, which makes one polygon per element.
    if (kind == "Polygon") {
      feature.polygons.emplace_back();
      if (!readPolygon(*arcs, where + ".arcs", feature.polygons.back(), feature.box)) return false;
    } else {
      for (std::size_t i = 0; i < arcs->size(); ++i) {
        const json& polygon = (*arcs)[i];
        const std::string at = where + ".arcs[" + std::to_string(i) + "]";
        if (!polygon.is_array()) return bad(at + " is not an array of rings");
        feature.polygons.emplace_back();
        if (!readPolygon(polygon, at, feature.polygons.back(), feature.box)) return false;
      }
    }
    out.push_back(std::move(feature));
    return true;
  }

  // Each ring must be a non-empty array of arc references. Every reference grows the feature's box
  // by the whole arc's box and adds the arc's length to the running total kept for the entire
  // topology.
  bool readPolygon(const json& rings, const std::string& where, std::vector<ArcRing>& out, GeoBox& box) {
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const json& ring = rings[r];
      const std::string at = where + "[" + std::to_string(r) + "]";
      if (!ring.is_array() || ring.empty()) return bad(at + " is not an array of arc indices");
      ArcRing refs;
      refs.reserve(ring.size());
      for (std::size_t k = 0; k < ring.size(); ++k) {
        const auto arc = arcIndex(ring[k]);
        if (!arc) return bad(at + "[" + std::to_string(k) + "]: " + error_);
        // Undoes the ~ encoding: -1 names arc 0 and -3 names arc 2.
        const std::size_t i = *arc < 0 ? static_cast<std::size_t>(~*arc) : static_cast<std::size_t>(*arc);
        const std::size_t points = topology_.arcs[i].size();
        // The check comes before the addition, so ringPoints_ never goes above the limit. Each
        // reference counts every position of its arc, so the total is at least what ringPoints
        // later yields.
        if (ringPoints_ + points > limits_.maxRingPoints)
          return bad(at + ": the rings would hold more than " + std::to_string(limits_.maxRingPoints) + " positions");
        ringPoints_ += points;
        const GeoBox& b = topology_.arcBoxes[i];
        box.minLon = std::min(box.minLon, b.minLon);
        box.maxLon = std::max(box.maxLon, b.maxLon);
        box.minLat = std::min(box.minLat, b.minLat);
        box.maxLat = std::max(box.maxLat, b.maxLat);
        refs.push_back(*arc);
      }
      out.push_back(std::move(refs));
    }
    return true;
  }

  // An index into the arcs, or none (with error_ set) for anything that is
  // not an integer naming an arc of this topology either way round.
  std::optional<std::int32_t> arcIndex(const json& j) {
    const auto count = static_cast<std::int64_t>(topology_.arcs.size());
    // nlohmann stores non-negative integers as unsigned, so they take this branch. The signed
    // branch below is mainly reached by negative values.
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v < static_cast<std::uint64_t>(count)) return static_cast<std::int32_t>(v);
    } else if (j.is_number_integer()) {
      const auto v = j.get<std::int64_t>();
      // ~v rather than -v - 1: defined for every value.
      if (v >= 0 ? v < count : ~v < count) return static_cast<std::int32_t>(v);
    } else {
      error_ = "arc index is not an integer";
      return std::nullopt;
    }
    error_ = "arc index " + j.dump() + " names no arc (there are " + std::to_string(count) + ")";
    return std::nullopt;
  }

  struct Transform {
    // The defaults are the identity transform, but a Transform is only built when the file
    // supplies both scale and translate.
    double sx = 1, sy = 1, tx = 0, ty = 0;
  };

  // Held by reference, so the Decoder must not outlive the limits it was given. decodeTopology
  // keeps both inside one call.
  const TopologyLimits& limits_;
  std::optional<Transform> transform_;
  Topology topology_;
  // Counts positions across every ring of every object, so the limit applies to the whole file
  // rather than to each ring.
  std::size_t ringPoints_ = 0;
  std::string error_;
};

}  // namespace

// For example, with arc 0 = A,B,C and arc 1 = D,C, the ring [0, ~1] yields A,B,C from arc 0. Arc 1
// reversed is C,D, and dropping its first position gives D, so the result is A,B,C,D.
std::vector<GeoPoint> Topology::ringPoints(const ArcRing& ring) const {
  std::vector<GeoPoint> points;
  for (const std::int32_t ref : ring) {
    const auto& arc = arcs[static_cast<std::size_t>(ref < 0 ? ~ref : ref)];
    // points is only empty before the first arc, because every arc holds at least two positions.
    const std::size_t skip = points.empty() ? 0 : 1;
    if (ref >= 0) {
      points.insert(points.end(), arc.begin() + static_cast<std::ptrdiff_t>(skip), arc.end());
    } else {
      points.insert(points.end(), arc.rbegin() + static_cast<std::ptrdiff_t>(skip), arc.rend());
    }
  }
  return points;
}

murro::Result<Topology> decodeTopology(std::string_view text, const TopologyLimits& limits) {
  if (text.size() > limits.maxBytes) return fail("larger than " + std::to_string(limits.maxBytes) + " bytes");
  // The nesting check runs before parsing so that deep input is refused without building it. The
  // cheap size check comes before both.
  if (nestingDepth(text, limits.maxDepth) > limits.maxDepth)
    return fail("nested deeper than " + std::to_string(limits.maxDepth) + " levels");
  // The third argument turns exceptions off, so damaged text gives a discarded value instead of
  // throwing.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail(std::string("not JSON (truncated or damaged)"));
  return Decoder(limits).decode(doc);
}

}  // namespace pelliksim
