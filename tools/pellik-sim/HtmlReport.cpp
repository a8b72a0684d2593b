/*
 * Builds a single user's report page from the run summary, the trace and the objects read back
 * from the bucket. renderHtmlReport chooses a centre (home, else the trace's median, else the
 * first bucket point) and frames a view around what lies within 15 km of it. It hands one square
 * projection to both maps, the base layer and the places table, so positions agree across them.
 * ObjectsSummary tallies the objects once, counting each event id a single time, and feeds the
 * subtitle and the counts table. A script at the end records how many drawn elements the browser
 * gave a size.
 */
#include "HtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "AnnotatedPlaces.h"
#include "BaseLayer.h"
#include "HtmlText.h"
#include "MapProjection.h"
#include "TimeText.h"
#include "events/EventType.h"
#include "platform/TzifTimeZone.h"

using nlohmann::json;

namespace pelliksim {
namespace {

constexpr double kGridDegrees = 0.00333;  // the coarsening grid of coordinates near home
constexpr double kViewRadiusKm = 15;      // how far around home the maps reach

// Empty for zero, so the caption stays "(12 points)"; 3 outside gives ", 3 beyond 15 km of home,
// off the map".
std::string outsideNote(std::size_t outside) {
  return outside ? ", " + std::to_string(outside) + " beyond " + std::to_string(static_cast<int>(kViewRadiusKm)) +
                       " km of home, off the map"
                 : "";
}

struct BucketPoint {
  double latitude;
  double longitude;
  bool obfuscated;
  bool visit;
};

// Gives "unknown" when the event has no integer event_type, the SDK's description when the number
// maps to a type, and otherwise the number itself as text.
std::string eventTypeName(const json& event) {
  if (!event.contains("event_type") || !event["event_type"].is_number_integer()) return "unknown";
  const int code = event["event_type"].get<int>();
  if (auto type = murro::eventTypeFromNumber(code)) return murro::eventDescription(*type);
  return std::to_string(code);
}

std::vector<BucketPoint> bucketPoints(const std::vector<murro::UploadedObject>& objects) {
  std::vector<BucketPoint> points;
  for (const auto& object : objects)
    for (const auto& event : object.events) {
      // Only events with a details object and both coordinates within ±90 and ±180 become points;
      // every other event is left off the map.
      if (!event.contains("details") || !event["details"].is_object()) continue;
      const json& d = event["details"];
      auto lat = d.contains("latitude") ? eventNumber(d["latitude"]) : std::nullopt;
      auto lon = d.contains("longitude") ? eventNumber(d["longitude"]) : std::nullopt;
      if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) continue;
      // The flag is accepted as the string "true" or the boolean true; anything else counts as a
      // coordinate recorded as it was.
      const bool obfuscated = d.contains("obfuscated") && (d["obfuscated"] == "true" || d["obfuscated"] == true);
      // Visits are drawn larger and hollow on the bucket map.
      const bool visit = event.contains("event_type") && event["event_type"].is_number_integer() &&
                         murro::eventTypeFromNumber(event["event_type"].get<int>()) == murro::EventType::visit;
      points.push_back({*lat, *lon, obfuscated, visit});
    }
  return points;
}

struct Place {
  double latitude;
  double longitude;
  double radius;
};

// Gives no place when places, the named entry or either coordinate is missing; a missing radius
// becomes 0, which placeMarkers still draws at its 6-pixel minimum.
std::optional<Place> place(const json& summary, const char* which) {
  if (!summary.contains("places") || !summary["places"].is_object()) return std::nullopt;
  const json& p = summary["places"];
  if (!p.contains(which) || !p[which].is_object()) return std::nullopt;
  auto lat = eventNumber(p[which].value("latitude", json()));
  auto lon = eventNumber(p[which].value("longitude", json()));
  if (!lat || !lon) return std::nullopt;
  return Place{*lat, *lon, eventNumber(p[which].value("radius", json())).value_or(0)};
}

std::string placeMarkers(const MapProjection& p, const std::optional<Place>& home, const std::optional<Place>& work) {
  std::ostringstream svg;
  if (home) {
    // The grid coordinates near home are coarsened to, so a reader sees why
    // points there sit on a lattice.
    svg << "<g class=\"coarsening-grid\">";
    // Lines span 0.012 degrees on either side of home, starting from the grid multiple just below,
    // so they fall on the lattice itself and not on lines shifted to home. For home at latitude
    // 41.9 they start at 12578 × 0.00333 = 41.88474 and run through nine lines up to 41.91138.
    const double reach = 0.012;
    const double startLat = std::floor((home->latitude - reach) / kGridDegrees) * kGridDegrees;
    const double startLon = std::floor((home->longitude - reach) / kGridDegrees) * kGridDegrees;
    for (double lat = startLat; lat <= home->latitude + reach; lat += kGridDegrees)
      svg << "<line x1=\"" << fmt(p.x(home->longitude - reach)) << "\" y1=\"" << fmt(p.y(lat)) << "\" x2=\""
          << fmt(p.x(home->longitude + reach)) << "\" y2=\"" << fmt(p.y(lat)) << "\"/>";
    for (double lon = startLon; lon <= home->longitude + reach; lon += kGridDegrees)
      svg << "<line x1=\"" << fmt(p.x(lon)) << "\" y1=\"" << fmt(p.y(home->latitude - reach)) << "\" x2=\""
          << fmt(p.x(lon)) << "\" y2=\"" << fmt(p.y(home->latitude + reach)) << "\"/>";
    svg << "</g>";
  }
  // Home and Work share one loop through pointers to the optionals. The label's first letter picks
  // the home or work class, and the circle keeps at least a 6-pixel radius however small the
  // place's radius projects.
  for (const auto& [which, label] : {std::pair{&home, "Home"}, std::pair{&work, "Work"}}) {
    if (!*which) continue;
    const Place& pl = **which;
    svg << "<g class=\"place " << (label[0] == 'H' ? "home" : "work") << "\"><circle cx=\"" << fmt(p.x(pl.longitude))
        << "\" cy=\"" << fmt(p.y(pl.latitude)) << "\" r=\"" << fmt(std::max(6.0, p.metres(pl.radius))) << "\"/>"
        << "<text x=\"" << fmt(p.x(pl.longitude) + 8) << "\" y=\"" << fmt(p.y(pl.latitude) - 8) << "\">" << label
        << "</text><title>" << label << " " << fmt(pl.latitude, 5) << ", " << fmt(pl.longitude, 5) << "</title></g>";
  }
  return svg.str();
}

// The map's frame, background and base layer; water shows where the base
// layer leaves gaps (the lake), so without one the background stays plain.
std::string mapStart(const char* id, const MapProjection& p, const std::string& base) {
  // The frame is square: the projection's size serves as both viewBox dimensions.
  return std::string("<svg id=\"") + id + "\" class=\"map" + (base.empty() ? "" : " with-base") + "\" viewBox=\"0 0 " +
         fmt(p.size(), 0) + " " + fmt(p.size(), 0) +
         "\" xmlns=\"http://www.w3.org/2000/svg\"><rect class=\"bg\" width=\"100%\" height=\"100%\"/>" + base;
}

std::string rawMap(const MapProjection& p, const std::string& base, const std::vector<TracePoint>& trace,
                   const std::optional<Place>& home, const std::optional<Place>& work) {
  std::ostringstream svg;
  svg << mapStart("map-raw", p, base);
  svg << placeMarkers(p, home, work);
  // A new line wherever the recording paused, so gaps are not drawn as travel.
  std::string points;
  std::size_t drawn = 0;
  // Emits the points gathered so far as one polyline and starts a new one; an empty run emits
  // nothing.
  auto flush = [&] {
    if (!points.empty()) svg << "<polyline class=\"trace-line\" points=\"" << points << "\"/>";
    points.clear();
  };
  for (std::size_t i = 0; i < trace.size(); ++i) {
    // A pause of more than 1800 seconds between consecutive points breaks the line: points 1801
    // seconds apart sit on separate polylines, while points 1800 apart stay joined. Every trace
    // point is drawn, including those beyond the view, which project outside the frame.
    if (i > 0 && trace[i].unixTime - trace[i - 1].unixTime > 1800) flush();
    points += fmt(p.x(trace[i].longitude)) + "," + fmt(p.y(trace[i].latitude)) + " ";
    ++drawn;
  }
  flush();
  // drawn counts every point, so the fallback text appears only for an empty trace.
  if (drawn == 0) svg << "<text x=\"20\" y=\"40\">no trace points</text>";
  svg << "</svg>";
  return svg.str();
}

// How the bucket names a place: "chicago, IL 60614".
std::string placeLabel(const AnnotatedPlace& place) {
  // A place with only a state reads "(no city), IL"; the postal code follows after a space,
  // without a comma.
  std::string label = place.city.empty() ? "(no city)" : place.city;
  if (!place.state.empty()) label += ", " + place.state;
  if (!place.postalCode.empty()) label += " " + place.postalCode;
  return label;
}

// A pin per annotated visit at its located events, and one label per place
// and spot (a place visited five times is labelled once, "x5"), nudged down
// until it overlaps no label already placed.
std::string annotationMarks(const MapProjection& p, const std::vector<AnnotatedPlace>& annotated) {
  std::ostringstream svg;
  struct Label {
    std::string text;
    double x, y;  // the pin's tip
    std::size_t visits = 0;
  };
  std::vector<Label> labels;
  std::map<std::tuple<std::string, long, long>, std::size_t> labelAt;
  for (const auto& place : annotated) {
    // Annotations that could not be placed get no pin and no label.
    if (!place.position) continue;
    const double x = p.x(place.position->lon), y = p.y(place.position->lat);
    // Skips positions the projection maps to a non-finite value or to more than a million pixels,
    // which keeps absurd coordinates out of the SVG.
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6) continue;
    const std::string text = placeLabel(place);
    svg << "<g class=\"annotation\"><path d=\"M" << fmt(x) << "," << fmt(y) << "l-5.5,-11a6,6 0 1,1 11,0z\"/><title>"
        << escape(text + " (visit " + place.visitId + ")") << "</title></g>";
    // Pins with the same text whose positions round to the same 24-pixel cell share a label. x 100
    // and y 50 round to cell (4, 2), while x 110 rounds to 5 and gets a label of its own.
    const auto key = std::make_tuple(text, std::lround(x / 24), std::lround(y / 24));
    const auto [it, added] = labelAt.try_emplace(key, labels.size());
    // The first pin in a cell supplies the label's position; later pins only raise its visit
    // count.
    if (added) labels.push_back({text, x, y});
    ++labels[it->second].visits;
  }
  struct Placed {
    double left, width, baseline;
  };
  std::vector<Placed> placed;
  for (const auto& label : labels) {
    const std::string text = label.text + (label.visits > 1 ? " \u00d7" + std::to_string(label.visits) : "");
    // An estimate of 6.2 pixels per byte. The multiplication sign takes two bytes in UTF-8, so
    // "chicago, IL ×5" counts 15 bytes, about 93 pixels.
    const double width = 6.2 * static_cast<double>(text.size());
    // Right of the pin, or left of it where the map would cut the text off.
    const bool leftOfPin = label.x + 8 + width > p.size();
    const double left = leftOfPin ? label.x - 8 - width : label.x + 8;
    // Starts 12 pixels above the pin's tip. It moves down 13 pixels, one line, while it overlaps a
    // placed label in width and lies within 13 pixels of that label's baseline. After 30 moves the
    // label stays where it ended, even if it still overlaps.
    double baseline = label.y - 12;
    for (int tries = 0; tries < 30; ++tries) {
      bool overlaps = false;
      for (std::size_t i = 0; i < placed.size() && !overlaps; ++i)
        overlaps = left < placed[i].left + placed[i].width && placed[i].left < left + width &&
                   std::abs(baseline - placed[i].baseline) < 13;
      if (!overlaps) break;
      baseline += 13;
    }
    placed.push_back({left, width, baseline});
    // Text left of the pin is anchored at its end, 8 pixels left of the tip, so it runs leftward
    // over the same span the overlap test used.
    svg << "<text class=\"annotation-label\" x=\"" << fmt(leftOfPin ? label.x - 8 : left) << "\" y=\"" << fmt(baseline)
        << "\"" << (leftOfPin ? " text-anchor=\"end\"" : "") << ">" << escape(text) << "</text>";
  }
  return svg.str();
}

// The survey service's geofence triggers in force at the end of the run;
// those a visit matched are drawn solid.
std::string geofenceCircles(const MapProjection& p, const json& summary) {
  // Without a triggers array in the summary, no circles are drawn.
  if (!summary.contains("geofences") || !summary["geofences"].contains("triggers") ||
      !summary["geofences"]["triggers"].is_array())
    return {};
  std::ostringstream svg;
  for (const auto& t : summary["geofences"]["triggers"]) {
    // A trigger missing a numeric latitude, longitude or radius is skipped.
    if (!t.is_object() || !t.value("latitude", json()).is_number() || !t.value("longitude", json()).is_number() ||
        !t.value("radius", json()).is_number())
      continue;
    const double lat = t["latitude"].get<double>(), lon = t["longitude"].get<double>();
    // A non-integer matched count is taken as 0, so that trigger is drawn dashed.
    const long matched = t.value("matched", json(0)).is_number_integer() ? t["matched"].get<long>() : 0;
    svg << "<circle class=\"geofence" << (matched > 0 ? " matched" : "") << "\" cx=\"" << fmt(p.x(lon)) << "\" cy=\""
        << fmt(p.y(lat)) << "\" r=\"" << fmt(std::max(4.0, p.metres(t["radius"].get<double>()))) << "\"><title>"
        << escape("trigger " + t.value("id", std::string("?")) + " (" + t.value("action", std::string("?")) + "), " +
                  std::to_string(matched) + " matching visits")
        << "</title></circle>";
  }
  return svg.str();
}

std::string bucketMap(const MapProjection& p, const std::string& base, const std::vector<BucketPoint>& points,
                      const std::vector<AnnotatedPlace>& annotated, const std::optional<Place>& home,
                      const std::optional<Place>& work, const std::string& overlay) {
  std::ostringstream svg;
  svg << mapStart("map-bucket", p, base);
  svg << placeMarkers(p, home, work);
  // Every point is drawn, those outside the view included; they fall beyond the frame.
  for (const auto& pt : points) {
    svg << "<circle class=\"bucket-point" << (pt.obfuscated ? " obfuscated" : "") << (pt.visit ? " visit" : "")
        << "\" cx=\"" << fmt(p.x(pt.longitude)) << "\" cy=\"" << fmt(p.y(pt.latitude)) << "\" r=\""
        << (pt.visit ? 6 : 3) << "\"/>";
  }
  if (points.empty()) svg << "<text x=\"20\" y=\"40\">no located events in the bucket</text>";
  svg << annotationMarks(p, annotated);
  svg << overlay;
  svg << "</svg>";
  return svg.str();
}

// Gives texts such as "its 1 location event" or "its 3 visit events"; a place placed by nothing
// gives an empty text.
std::string placedAt(const AnnotatedPlace& place) {
  const bool one = place.placedFrom == 1;
  std::string what;
  switch (place.placedBy) {
    case AnnotatedPlace::PlacedBy::locationEvents:
      what = one ? "location event" : "location events";
      break;
    case AnnotatedPlace::PlacedBy::visitEvents:
      what = one ? "visit event" : "visit events";
      break;
    case AnnotatedPlace::PlacedBy::visitId:
      what = one ? "event with its visit id" : "events with its visit id";
      break;
    case AnnotatedPlace::PlacedBy::nothing:
      return "";
  }
  return "its " + std::to_string(place.placedFrom) + " " + what;
}

// The annotated places as a table, under the count a reader looks for first:
// how many of the bucket's visit files carry their place at all.
std::string placesSection(const AnnotationSummary& annotations, const MapProjection& p) {
  std::ostringstream html;
  // With no annotated file, the paragraph also gets the none class, which the style colours red.
  html << "<p id=\"annotation-count\" class=\"annotation-count" << (annotations.annotatedVisitFiles ? "" : " none")
       << "\">" << annotations.annotatedVisitFiles << " of " << annotations.visitFiles << " visit files annotated</p>";
  // Returns early only when the bucket has neither visit files nor annotations.
  if (annotations.visitFiles == 0 && annotations.places.empty()) {
    html << "<p class=\"note\">No location event in the bucket carries a correlation id, so it holds no visit "
            "files to annotate.</p>";
    return html.str();
  }
  if (annotations.annotatedVisitFiles == 0)
    html << "<p id=\"no-annotations\" class=\"warning\">No visit file in the bucket was annotated: none of its "
         << annotations.visitFiles
         << " visit files (location events under one correlation id) has a reverseGeocoding event naming "
            "its place.</p>";
  // Counts annotations placed any way other than by location events: by visit events, by visit id,
  // or not at all.
  const std::size_t unmatched = static_cast<std::size_t>(std::count_if(
      annotations.places.begin(), annotations.places.end(),
      [&](const AnnotatedPlace& place) { return place.placedBy != AnnotatedPlace::PlacedBy::locationEvents; }));
  if (unmatched)
    html << "<p class=\"note\">" << unmatched << " of " << annotations.places.size()
         << " annotations name a correlation id no location event in the bucket has.</p>";
  if (annotations.places.empty()) return html.str();
  const GeoBox view = p.view();
  html << "<table id=\"annotated-places\"><tr><th>City</th><th>State</th><th>ZIP</th><th>Visit id</th>"
          "<th>Time (UTC)</th><th>Placed at</th></tr>";
  for (const auto& place : annotations.places) {
    std::string at = "no located event of this visit in the bucket";
    // A positioned place is tested against the projection's box, not against the 15 km circle the
    // captions use, so the two ways of counting what is off the map can differ.
    if (place.position) {
      at = placedAt(place);
      const bool seen = place.position->lon >= view.minLon && place.position->lon <= view.maxLon &&
                        place.position->lat >= view.minLat && place.position->lat <= view.maxLat;
      if (!seen) at += ", off the map";
    }
    html << "<tr><td>" << escape(place.city) << "</td><td>" << escape(place.state) << "</td><td>"
         << escape(place.postalCode) << "</td><td>" << escape(place.visitId) << "</td><td>"
         << (place.time ? escape(utcText(*place.time, "%Y-%m-%d %H:%M")) : std::string()) << "</td><td>" << escape(at)
         << "</td></tr>";
  }
  html << "</table>";
  return html.str();
}

// The device's zone as the run named it; UTC when the summary names none or
// this machine's database lacks it.
std::shared_ptr<murro::ITimeZone> deviceZone(const json& summary) {
  if (summary.contains("time_zone") && summary["time_zone"].is_object()) {
    const std::string name = summary["time_zone"].value("identifier", "");
    if (!name.empty() && name != "UTC")
      if (auto zone = murro::TzifTimeZone::load(name)) return zone.value();
  }
  return std::make_shared<murro::FixedTimeZone>();
}

// Independent of deviceZone: it gives the summary's identifier whether or not it loaded, and "UTC"
// when the summary has no time_zone object or the object has no identifier.
std::string zoneName(const json& summary) {
  if (summary.contains("time_zone") && summary["time_zone"].is_object())
    return summary["time_zone"].value("identifier", "UTC");
  return "UTC";
}

std::string bothClocks(double t, const murro::ITimeZone& zone) {
  // Keeps only the first 16 characters of localText's result.
  return utcText(t, "%Y-%m-%d %H:%M") + " UTC (" + localText(t, zone).substr(0, 16) + " on the device)";
}

// The identifications of home the run saw, each with where it put home, and
// how many coordinates near home left coarsened or in the clear.
std::string homeSection(const json& summary, const murro::ITimeZone& zone) {
  std::ostringstream html;
  if (!summary.contains("home_privacy") || !summary["home_privacy"].is_object())
    return "<p class=\"note\">The summary says nothing of home.</p>";
  const json& privacy = summary["home_privacy"];
  // Reads a coarsened and in-the-clear pair, giving 0 and 0 when the member or its object is
  // absent.
  const auto split = [](const json& j, const char* key) -> std::pair<long, long> {
    if (!j.is_object() || !j.contains(key) || !j[key].is_object()) return {0, 0};
    return {j[key].value("coarsened", 0L), j[key].value("in_the_clear", 0L)};
  };
  const json nearFinal = privacy.value("near_final_home", json::object());
  const auto before = split(nearFinal, "before_first_home");
  const auto after = split(nearFinal, "after_first_home");
  // Wraps near_home_in_force under a key so the same reader, which looks one level down, can take
  // it.
  const auto inForce = split(json{{"x", privacy.value("near_home_in_force", json::object())}}, "x");
  // 333 metres when the summary names no radius.
  const double radius = privacy.value("radius_m", 333.0);
  // The data attribute carries the in-the-clear count after the first home, so a check can read it
  // without parsing the sentence.
  html << "<p id=\"home-privacy\" data-in-the-clear-after-home=\"" << after.second << "\">Within "
       << static_cast<int>(radius) << " m of the home the run ends with: " << after.first
       << " coordinates coarsened and "
       << "<b>" << after.second << " in the clear</b> once a home was known (before any: " << before.first
       << " coarsened, " << before.second << " in the clear). Within " << static_cast<int>(radius)
       << " m of the home in force when written: " << inForce.first << " coarsened, " << inForce.second
       << " in the clear.</p>";
  const json history = privacy.value("history", json::array());
  if (!history.is_array() || history.empty()) {
    html << "<p class=\"note\">No identification of home was taken.</p>";
    return html.str();
  }
  html << "<table id=\"home-history\"><tr><th>When (UTC)</th><th>On the device's clock</th><th>Outcome</th>"
          "<th>Home put at</th><th>From the final home</th></tr>";
  for (const auto& entry : history) {
    if (!entry.is_object()) continue;
    // A missing time reads as 0, the Unix epoch.
    const double t = entry.value("time_unix", 0.0);
    std::string where = "none", distance;
    if (entry.contains("home") && entry["home"].is_object()) {
      // snprintf into a fixed buffer cuts the text short rather than write past the buffer.
      char text[96];
      std::snprintf(text, sizeof text, "%.5f, %.5f (radius %.0f m)", entry["home"].value("latitude", 0.0),
                    entry["home"].value("longitude", 0.0), entry["home"].value("radius", 0.0));
      where = text;
    }
    if (entry.contains("metres_from_final_home") && entry["metres_from_final_home"].is_number()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f m", entry["metres_from_final_home"].get<double>());
      distance = text;
    }
    html << "<tr><td>" << escape(utcText(t, "%Y-%m-%d %H:%M")) << "</td><td>" << escape(localText(t, zone))
         << "</td><td>" << escape(entry.value("outcome", "")) << "</td><td>" << escape(where) << "</td><td>"
         << escape(distance) << "</td></tr>";
  }
  html << "</table>";
  return html.str();
}

std::string timeline(const json& summary, const murro::ITimeZone& zone) {
  double start = 0, end = 0;
  if (summary.contains("simulated_span")) {
    start = summary["simulated_span"].value("start_unix", 0.0);
    end = summary["simulated_span"].value("end_unix", 0.0);
  }
  std::vector<json> entries;
  if (summary.contains("timeline") && summary["timeline"].is_array())
    for (const auto& e : summary["timeline"])
      if (e.is_object() && e.contains("time") && e["time"].is_number()) entries.push_back(e);
  // When the summary gives no usable span, the entries' earliest and latest times stand in for it.
  if (end <= start && !entries.empty()) {
    start = entries.front()["time"].get<double>();
    end = start;
    for (const auto& e : entries) {
      start = std::min(start, e["time"].get<double>());
      end = std::max(end, e["time"].get<double>());
    }
  }
  // If the span is still empty, as with one entry or none, it becomes a day from start, so x never
  // divides by zero.
  if (end <= start) end = start + 86400;
  const std::vector<std::string> lanes = {"visit",    "geofence", "notification",  "pull",
                                          "rollover", "upload",   "configuration", "place"};
  const double width = 1100, left = 110, laneHeight = 28, top = 24;
  const double height = top + laneHeight * static_cast<double>(lanes.size()) + 20;
  // Maps start to 110 pixels and end to 1090, which leaves room for the lane names on the left: a
  // time halfway through lands at 600.
  auto x = [&](double t) { return left + (t - start) / (end - start) * (width - left - 10); };
  std::ostringstream svg;
  svg << "<svg id=\"timeline\" viewBox=\"0 0 " << width << " " << height << "\" xmlns=\"http://www.w3.org/2000/svg\">";
  // A line at each midnight on the device's clock, where the user's days
  // begin; counted rather than stepped: a damaged summary's span of ages
  // (where adding a day changes nothing) gets none instead of a hang.
  // A time no Date can hold (about 292,000 years of microseconds either way)
  // has no offset: converting it would be undefined behaviour.
  const auto offsetAt = [&](double t) {
    if (!std::isfinite(t) || std::abs(t) > 9.2e12) return 0.0;
    return static_cast<double>(zone.secondsFromGmt(murro::dateFromUnixSeconds(t)).value_or(0));
  };
  // The first midnight at or after start, on the device's clock: with an offset of −18000 seconds,
  // start 100000 is 82000 local, which rounds up to 86400.
  const double firstDay = std::ceil((start + offsetAt(start)) / 86400) * 86400;  // on the device's clock
  // Spans over 400 days get no day lines, and no span gets more than 401.
  if (end - start <= 400 * 86400.0)
    for (int i = 0; i <= 400; ++i) {
      const double localDay = firstDay + i * 86400.0;
      // Converts local midnight to UTC using the offset in force at a first estimate of it, so a
      // change of offset shortly before midnight is taken into account: local 86400 at −18000
      // gives 104400.
      const double day = localDay - offsetAt(localDay - offsetAt(localDay));  // that midnight in UTC
      if (day > end) break;
      svg << "<line class=\"day\" x1=\"" << fmt(x(day)) << "\" y1=\"" << top - 6 << "\" x2=\"" << fmt(x(day))
          << "\" y2=\"" << fmt(height - 14) << "\"/><text class=\"tick\" x=\"" << fmt(x(day) + 3) << "\" y=\"14\">"
          << utcText(localDay, "%a %d %b") << "</text>";
    }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const double y = top + laneHeight * static_cast<double>(i);
    // Lane names get an added s, giving visits, pulls and so on.
    svg << "<text class=\"lane\" x=\"4\" y=\"" << fmt(y + 17) << "\">" << lanes[i] << "s</text>";
    for (const auto& e : entries) {
      // Entries whose kind names no lane are not drawn.
      if (e.value("kind", "") != lanes[i]) continue;
      const double t = e["time"].get<double>();
      const double until = e.contains("until") && e["until"].is_number() ? e["until"].get<double>() : t;
      // At least 2 pixels wide, so an entry without until still shows as a thin mark at its
      // instant.
      svg << "<rect class=\"timeline-mark " << lanes[i] << "\" x=\"" << fmt(x(t)) << "\" y=\"" << fmt(y + 4)
          << "\" width=\"" << fmt(std::max(2.0, x(until) - x(t))) << "\" height=\"" << laneHeight - 8 << "\"><title>"
          << escape(bothClocks(t, zone) + " " + e.value("label", lanes[i])) << "</title></rect>";
    }
  }
  svg << "</svg>";
  return svg.str();
}

std::string countsTable(const json& summary, const json& bucket) {
  std::ostringstream html;
  html << "<table id=\"counts\"><tr><th>Event type</th><th>Recorded</th><th>In the bucket</th></tr>";
  // The union of the types recorded and the types found, so a type present on only one side shows
  // 0 on the other.
  std::set<std::string> types;
  if (summary.contains("events_by_type"))
    for (const auto& [k, v] : summary["events_by_type"].items()) types.insert(k);
  for (const auto& [k, v] : bucket["events_by_type"].items()) types.insert(k);
  for (const auto& type : types) {
    const json recorded = summary.contains("events_by_type") ? summary["events_by_type"].value(type, json(0)) : json(0);
    html << "<tr><td>" << escape(type) << "</td><td>" << recorded.dump() << "</td><td>"
         << bucket["events_by_type"].value(type, json(0)).dump() << "</td></tr>";
  }
  // The recorded total is the summary's events_total and the bucket's is the deduplicated count,
  // so duplicate copies in the bucket do not raise it.
  html << "<tr class=\"total\"><td>all events</td><td>" << summary.value("events_total", json(0)).dump() << "</td><td>"
       << bucket["events"].dump() << "</td></tr></table>";

  html << "<p class=\"note\">Debug events are written to event files only when the host runs in debug mode, so "
          "outside it they are counted here but never reach the bucket.</p>";
  html << "<table id=\"storage\"><tr><th>What</th><th>Count</th></tr>";
  // One row per kind of event file left in the sandbox, as the summary lists them.
  if (summary.contains("event_files") && summary["event_files"].contains("files"))
    for (const auto& [k, v] : summary["event_files"]["files"].items())
      html << "<tr><td>" << escape(k) << " files left in the sandbox</td><td>" << v.dump() << "</td></tr>";
  html << "<tr><td>objects in the bucket</td><td>" << bucket["objects"].dump() << "</td></tr>"
       << "<tr><td>bytes in the bucket</td><td>" << bucket["bytes"].dump() << "</td></tr>"
       << "<tr><td>lines that did not parse</td><td>" << bucket["bad_lines"].dump() << "</td></tr>"
       << "<tr><td>damaged gzip members</td><td>" << bucket["damaged_members"].dump() << "</td></tr>"
       << "<tr><td>bytes that could not be read</td><td>" << bucket["unreadable_bytes"].dump() << "</td></tr>"
       << "<tr><td>objects not wholly readable</td><td>" << bucket["broken_objects"].dump() << "</td></tr></table>";
  return html.str();
}

// Its class names are the ones the drawing helpers emit: with-base switches the background to the
// water colour, and total, none and matched select the emphasis and warning styles.
constexpr const char* kStyle = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;margin:24px;color:#1d2330;background:#fbfbfd}
h1{font-size:22px;margin:0 0 4px} h2{font-size:17px;margin:26px 0 8px} .sub{color:#5a6275;margin:0 0 16px}
.maps{display:flex;gap:18px;flex-wrap:wrap} figure{margin:0;max-width:522px} figcaption{font-size:13px;color:#5a6275;margin-top:4px}
svg.map{width:520px;height:520px;border:1px solid #d7dae3;border-radius:6px}
.bg{fill:#f3f5f9} .with-base .bg{fill:#dce8f3}
.base-county{fill:#f7f6f1;stroke:#c9c3b3;stroke-width:.7} .base-state{fill:none;stroke:#8d8674;stroke-width:1.6}
.annotation path,.pin path{fill:#0f766e;stroke:#fff;stroke-width:1} .pin{width:10px;height:15px;margin-right:4px;vertical-align:middle}
.annotation-label{font-size:11px;fill:#0f4f49;font-weight:600;paint-order:stroke;stroke:#fff;stroke-width:3px}
.annotation-count{font-size:15px;font-weight:600;color:#0f766e;margin:4px 0} .annotation-count.none{color:#b3261e}
.warning{background:#fdecea;border:1px solid #f1b0aa;color:#8c1d18;padding:8px 12px;border-radius:6px;max-width:760px}
.trace-line{fill:none;stroke:#5b6b8c;stroke-width:1.6;stroke-opacity:.75}
.bucket-point{fill:#2f7be0;fill-opacity:.75} .bucket-point.obfuscated{fill:#e8892b}
.bucket-point.visit{fill:none;stroke:#8a35c9;stroke-width:2}
.coarsening-grid line{stroke:#e8892b;stroke-opacity:.35;stroke-width:.8}
.place circle{fill:none;stroke:#c8283c;stroke-width:2} .place text{fill:#c8283c;font-size:13px;font-weight:600}
.place.work circle{stroke:#1f8a5b} .place.work text{fill:#1f8a5b}
#timeline{width:1100px;max-width:100%;border:1px solid #d7dae3;border-radius:6px;background:#fff}
.day{stroke:#d7dae3} .tick,.lane{font-size:11px;fill:#5a6275}
.timeline-mark.visit{fill:#8a35c9} .timeline-mark.pull{fill:#2f7be0} .timeline-mark.rollover{fill:#6b7c93}
.timeline-mark.notification{fill:#d4a017} .timeline-mark.geofence{fill:#0f9ea8}
.geofence{fill:none;stroke:#d4a017;stroke-width:1.5;stroke-dasharray:4 3} .geofence.matched{stroke-dasharray:none;fill:rgba(212,160,23,.15)} .timeline-mark.upload{fill:#1f8a5b} .timeline-mark.configuration{fill:#e8892b} .timeline-mark.place{fill:#c8283c}
table{border-collapse:collapse;margin:8px 24px 8px 0;display:inline-table;vertical-align:top;font-size:13px}
td,th{border:1px solid #d7dae3;padding:4px 10px;text-align:left} th{background:#eef1f6} tr.total td{font-weight:600}
.note{font-size:12px;color:#5a6275;max-width:640px}
.legend span{display:inline-block;margin-right:14px;font-size:13px}
.dot{display:inline-block;width:10px;height:10px;border-radius:5px;margin-right:4px;vertical-align:middle}
)";

// After layout, the page notes how much of each figure the browser actually
// drew, so a headless check can tell a rendered report from a blank one.
constexpr const char* kScript = R"(
window.addEventListener('load', function () {
  function drawn(selector) {
    var n = 0;
    document.querySelectorAll(selector).forEach(function (el) {
      var b = el.getBBox();
      if (b.width > 0 || b.height > 0) n++;
    });
    return n;
  }
  var body = document.body;
  body.setAttribute('data-raw-lines', drawn('#map-raw .trace-line'));
  body.setAttribute('data-bucket-points', drawn('#map-bucket .bucket-point'));
  body.setAttribute('data-timeline-marks', drawn('#timeline .timeline-mark'));
  body.setAttribute('data-geofences', drawn('#map-bucket .geofence'));
  body.setAttribute('data-base-paths', drawn('#map-bucket .base-layer path'));
  body.setAttribute('data-annotation-marks', drawn('#map-bucket .annotation'));
  body.setAttribute('data-rendered', 'yes');
});
)";

}  // namespace

// Per-object totals take in every object. Events are counted once per event id across all calls
// through counted_, while events with a missing or empty id are counted every time.
void ObjectsSummary::add(const murro::UploadedObject& object) {
  ++objects_;
  bytes_ += object.bytes;
  badLines_ += object.badLines;
  damagedMembers_ += object.damagedMembers;
  unreadableBytes_ += object.unreadableBytes;
  if (!object.error.empty()) ++broken_;
  json perType = json::object();
  std::size_t duplicates = 0;
  for (const auto& event : object.events) {
    const auto id = event.find("event_id");
    if (id != event.end() && id->is_string() && !id->get_ref<const std::string&>().empty() &&
        !counted_.insert(id->get<std::string>()).second) {
      ++duplicates;
      continue;
    }
    ++events_;
    const std::string type = eventTypeName(event);
    // Adds to both the running per-type totals and this object's own.
    byType_[type] = byType_.value(type, 0) + 1;
    perType[type] = perType.value(type, 0) + 1;
    if (event.contains("event_time") && event["event_time"].is_number()) {
      const double t = event["event_time"].get<double>();
      // Only counted events with a numeric event_time widen the first and last times.
      first_ = first_ ? std::min(*first_, t) : t;
      last_ = last_ ? std::max(*last_, t) : t;
    }
  }
  duplicates_ += duplicates;
  // The object's own lines: its events whether counted here or before, and
  // by type those counted here.
  json entry{{"key", object.key}, {"bytes", object.bytes}, {"events", object.events.size()}, {"by_type", perType}};
  // Optional members appear only when nonzero or non-empty, so most entries hold just key, bytes,
  // events and by_type.
  if (duplicates) entry["duplicates"] = duplicates;
  if (!object.error.empty()) entry["error"] = object.error;
  if (object.badLines) entry["bad_lines"] = object.badLines;
  if (object.damagedMembers) entry["damaged_members"] = object.damagedMembers;
  if (object.unreadableBytes) entry["unreadable_bytes"] = object.unreadableBytes;
  list_.push_back(entry);
}

// first_event and last_event are null when no counted event had a time.
json ObjectsSummary::result() const {
  return {{"objects", objects_},
          {"bytes", bytes_},
          {"events", events_},
          {"duplicates", duplicates_},
          {"events_by_type", byType_},
          {"bad_lines", badLines_},
          {"damaged_members", damagedMembers_},
          {"unreadable_bytes", unreadableBytes_},
          {"broken_objects", broken_},
          {"first_event", first_ ? json(utcText(*first_)) : json()},
          {"last_event", last_ ? json(utcText(*last_)) : json()},
          {"list", list_}};
}

// A fresh summary per call, so counted_ starts empty and duplicates are judged only within these
// objects.
json summarizeObjects(const std::vector<murro::UploadedObject>& objects) {
  ObjectsSummary summary;
  for (const auto& object : objects) summary.add(object);
  return summary.result();
}

std::string renderHtmlReport(const ReportInputs& in) {
  // Points come from every copy of every event, so an event duplicated in the bucket is drawn
  // twice at one spot.
  const auto points = bucketPoints(in.objects);
  const auto home = place(in.summary, "home");
  const auto work = place(in.summary, "work");
  // The maps show the user's city: everything within reach of home (or of
  // the middle of the trace), so a weekend trip does not shrink the week's
  // streets to a dot; what lies beyond is counted in the captions.
  std::optional<std::pair<double, double>> centre;
  // Home, when known, fixes the centre even if the trace lies elsewhere.
  if (home) centre = {home->latitude, home->longitude};
  if (!centre && !in.trace.empty()) {
    std::vector<double> lats, lons;
    for (const auto& t : in.trace) {
      lats.push_back(t.latitude);
      lons.push_back(t.longitude);
    }
    // The median of each axis taken separately, so the centre need not be a trace point; with five
    // points it is the third smallest latitude and the third smallest longitude.
    std::nth_element(lats.begin(), lats.begin() + lats.size() / 2, lats.end());
    std::nth_element(lons.begin(), lons.begin() + lons.size() / 2, lons.end());
    centre = {lats[lats.size() / 2], lons[lons.size() / 2]};
  }
  // With no home and no trace, the first bucket point centres the view.
  if (!centre && !points.empty()) centre = {points.front().latitude, points.front().longitude};
  auto inView = [&](double lat, double lon) {
    // Without a centre there is nothing to measure from, so everything counts as in view.
    if (!centre) return true;
    // A flat-earth distance in km: 111.32 km per degree, with longitude shrunk by the cosine of
    // latitude; at 41.9 degrees, 0.1 degree of longitude is about 8.3 km.
    const double dLat = (lat - centre->first) * 111.32;
    const double dLon = (lon - centre->second) * 111.32 * std::cos(centre->first * M_PI / 180);
    return dLat * dLat + dLon * dLon <= kViewRadiusKm * kViewRadiusKm;
  };
  double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
  std::size_t traceOutside = 0, pointsOutside = 0;
  auto extend = [&](double lat, double lon) {
    minLat = std::min(minLat, lat);
    maxLat = std::max(maxLat, lat);
    minLon = std::min(minLon, lon);
    maxLon = std::max(maxLon, lon);
  };
  for (const auto& t : in.trace) {
    if (inView(t.latitude, t.longitude))
      extend(t.latitude, t.longitude);
    else
      ++traceOutside;
  }
  for (const auto& p : points) {
    if (inView(p.latitude, p.longitude))
      extend(p.latitude, p.longitude);
    else
      ++pointsOutside;
  }
  // Home always joins the frame; work joins only when it lies within the view's reach.
  if (home) extend(home->latitude, home->longitude);
  if (work && inView(work->latitude, work->longitude)) extend(work->latitude, work->longitude);
  // With nothing to frame, the box collapses to a single point at 0, 0.
  if (minLat > maxLat) minLat = maxLat = minLon = maxLon = 0;
  // One 520-pixel projection serves both maps, the base layer and the places table, so every layer
  // lines up.
  const MapProjection projection(minLat, maxLat, minLon, maxLon, 520);
  const json bucket = summarizeObjects(in.objects);
  const AnnotationSummary annotations = findAnnotatedPlaces(in.objects);
  // Without an atlas the base layer is empty, and the maps keep their plain background.
  const BaseLayer base = in.atlas ? drawBaseLayer(*in.atlas, projection) : BaseLayer{};
  std::size_t annotationsMarked = 0, annotationsOutside = 0;
  for (const auto& place : annotations.places)
    if (place.position) {
      ++annotationsMarked;
      // Counted for the caption only: annotationMarks still draws these pins, wherever they
      // project.
      if (!inView(place.position->lat, place.position->lon)) ++annotationsOutside;
    }

  std::ostringstream html;
  html << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>pellik-sim report</title><style>"
       << kStyle << "</style></head><body>";
  const auto zone = deviceZone(in.summary);
  std::string span;
  if (in.summary.contains("simulated_span")) {
    const json& s = in.summary["simulated_span"];
    span = s.value("start", "") + " to " + s.value("end", "");
    if (s.contains("start_local"))
      span += " (" + s.value("start_local", "") + " to " + s.value("end_local", "") + " on the device's clock, " +
              zoneName(in.summary) + ")";
  }
  // The bucket's objects and events are read as unsigned sizes from the summary just built.
  html << "<h1>A simulated user's week, from trace to bucket</h1><p class=\"sub\">" << escape(span) << " &middot; "
       << bucket["objects"].get<std::size_t>() << " objects, " << bucket["events"].get<std::size_t>()
       << " events in the bucket of " << in.summary.value("events_total", json(0)).dump() << " recorded</p>";
  html << "<h2>Where the user went, and what the bucket holds</h2><div class=\"maps\"><figure>"
       << rawMap(projection, base.svg, in.trace, home, work) << "<figcaption>The raw trace (" << in.trace.size()
       << " points" << outsideNote(traceOutside) << ")</figcaption></figure><figure>"
       << bucketMap(projection, base.svg, points, annotations.places, home, work,
                    geofenceCircles(projection, in.summary))
       << "<figcaption>Located events read back from the bucket (" << points.size() << outsideNote(pointsOutside)
       << "), and the places annotations name (" << annotationsMarked << outsideNote(annotationsOutside)
       << ")</figcaption></figure></div>";
  html << "<p class=\"legend\"><span><i class=\"dot\" style=\"background:#2f7be0\"></i>as recorded</span>"
          "<span><i class=\"dot\" style=\"background:#e8892b\"></i>coarsened near home</span>"
          "<span><i class=\"dot\" style=\"border:2px solid #8a35c9\"></i>visit</span>"
          "<span><svg class=\"pin\" viewBox=\"-6 -17 12 18\"><path d=\"M0,0l-5.5,-11a6,6 0 1,1 11,0z\"/></svg>"
          "annotated place</span>"
          "<span style=\"color:#c8283c\">Home</span><span style=\"color:#1f8a5b\">Work</span>"
          "<span><i class=\"dot\" style=\"border:2px dashed #d4a017\"></i>survey trigger (solid: matched)</span></p>";
  html << "<p id=\"base-layer-note\" class=\"note\">";
  // Three cases: no atlas, with the reason given; an atlas with nothing in view; or how many
  // counties and states were drawn.
  if (!in.atlas)
    html << "Drawn without state and county outlines: " << escape(in.atlasProblem) << ".";
  else if (base.svg.empty())
    html << "No state or county of the atlas lies in view.";
  else
    html << "Outlines: " << base.counties << (base.counties == 1 ? " county" : " counties") << " and " << base.states
         << (base.states == 1 ? " state" : " states")
         << " from the U.S. Census Bureau's cartographic boundaries (us-atlas, 1:10,000,000).";
  html << "</p>";
  html << "<h2>Places the bucket names</h2>" << placesSection(annotations, projection);
  html << "<h2>Home in force</h2>" << homeSection(in.summary, *zone);
  html << "<h2>Timeline</h2><p class=\"note\">Days begin at midnight on the device's clock ("
       << escape(zoneName(in.summary)) << ").</p>" << timeline(in.summary, *zone);
  html << "<h2>Counts</h2>" << countsTable(in.summary, bucket);
  // The script goes last, and its load handler runs once the maps and timeline are laid out.
  html << "<script>" << kScript << "</script></body></html>\n";
  return html.str();
}

}  // namespace pelliksim
