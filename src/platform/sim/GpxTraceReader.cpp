// GPX 1.1 (and 1.0) tracks as recorded by phones and watches: every <trkpt>
// of every <trkseg> of every <trk> becomes a fix. Recorded files are messy,
// so a bad point is skipped and named (track, segment, point, line) rather
// than failing the whole file; only a file that is not GPX at all fails.
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/DateText.h"
#include "platform/sim/Trace.h"

namespace murro {

namespace {

// Accuracy a fix gets when the file says nothing about it: a typical phone fix outdoors.
constexpr double kDefaultHorizontalAccuracy = 10.0;
// hdop times the user-equivalent range error of a consumer receiver.
constexpr double kMetresPerHdop = 5.0;

// Element names without a namespace prefix ("gpx:trkpt" is a trkpt).
bool named(const pugi::xml_node& node, const char* local) {
  const char* name = node.name();
  if (const char* colon = std::strrchr(name, ':')) name = colon + 1;
  return std::strcmp(name, local) == 0;
}

pugi::xml_node child(const pugi::xml_node& node, const char* local) {
  for (auto c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && named(c, local)) return c;
  return {};
}

// Whether the text is a decimal number as GPX writes them (sign, digits, a
// point, an exponent), blanks after it allowed: strtod would also take
// hexadecimal ("0x1p3" is 8), "inf" and "nan", which no recorder writes.
bool decimal(const char* text) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (*text == '+' || *text == '-') ++text;
  bool digits = false;
  while (isDigit(*text)) ++text, digits = true;
  if (*text == '.') ++text;
  while (isDigit(*text)) ++text, digits = true;
  if (!digits) return false;
  if (*text == 'e' || *text == 'E') {
    ++text;
    if (*text == '+' || *text == '-') ++text;
    if (!isDigit(*text)) return false;
    while (isDigit(*text)) ++text;
  }
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  return *text == '\0';
}

// A whole string as a finite decimal number, surrounding blanks allowed.
std::optional<double> number(const char* text) {
  if (!text) return std::nullopt;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  if (!*text || !decimal(text)) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end) return std::nullopt;
  return v;
}

// Line numbers of byte offsets, from the newlines of the text before pugixml
// parses it in place (which rewrites the buffer).
class LineIndex {
 public:
  explicit LineIndex(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') newlines_.push_back(i);
  }
  std::size_t lineOf(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    return static_cast<std::size_t>(
               std::lower_bound(newlines_.begin(), newlines_.end(), static_cast<std::size_t>(offset)) -
               newlines_.begin()) +
           1;
  }

 private:
  std::vector<std::size_t> newlines_;
};

// A value from the file as a message quotes it: short, however long it is.
std::string quoted(const char* value) {
  const std::string_view v(value);
  return "\"" + std::string(v.substr(0, 40)) + (v.size() > 40 ? "...\"" : "\"");
}

std::string where(std::size_t track, std::size_t segment, std::size_t point, std::size_t line) {
  std::string s =
      "track " + std::to_string(track) + " segment " + std::to_string(segment) + " point " + std::to_string(point);
  if (line > 0) s += " (line " + std::to_string(line) + ")";
  return s;
}

}  // namespace

Result<Trace> readGpxTrace(std::string text) {
  const LineIndex lines(text);
  pugi::xml_document doc;
  // In place: the document points into `text` instead of copying it, which
  // keeps a large recording to the text plus its nodes.
  // Values kept inside their elements rather than as child nodes: a third fewer nodes.
  const unsigned options = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_embed_pcdata;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(text.data(), text.size(), options);
  if (!parsed) {
    std::string message = std::string("not well-formed XML: ") + parsed.description();
    if (parsed.offset >= 0 && static_cast<std::size_t>(parsed.offset) <= text.size())
      message += " at line " + std::to_string(lines.lineOf(parsed.offset));
    return fail(message);
  }
  const pugi::xml_node root = doc.document_element();
  if (!root || !named(root, "gpx"))
    return fail(std::string("not a GPX document (root element <") + (root ? root.name() : "") + ">)");

  Trace trace;
  trace.stats.format = "gpx";
  TraceReading reading(trace);
  // Where each accepted point stands in the file, for messages once the
  // whole file is read.
  struct Place {
    std::uint32_t track, segment, point, line;
  };
  std::vector<Place> places;
  // Sized once: a growing vector would briefly hold two copies beside the document.
  std::size_t points = 0;
  for (auto trk = root.first_child(); trk; trk = trk.next_sibling())
    for (auto seg = trk.first_child(); seg; seg = seg.next_sibling())
      for (auto pt = seg.first_child(); pt; pt = pt.next_sibling()) ++points;
  trace.samples.reserve(points);
  places.reserve(points);
  for (auto trk = root.first_child(); trk; trk = trk.next_sibling()) {
    if (trk.type() != pugi::node_element || !named(trk, "trk")) continue;
    const std::size_t trackNumber = ++trace.stats.tracks;
    std::size_t segmentNumber = 0;
    for (auto seg = trk.first_child(); seg; seg = seg.next_sibling()) {
      if (seg.type() != pugi::node_element || !named(seg, "trkseg")) continue;
      ++segmentNumber;
      ++trace.stats.segments;
      std::size_t pointNumber = 0;
      for (auto pt = seg.first_child(); pt; pt = pt.next_sibling()) {
        if (pt.type() != pugi::node_element || !named(pt, "trkpt")) continue;
        ++pointNumber;
        ++trace.stats.pointsRead;
        auto at = [&] { return where(trackNumber, segmentNumber, pointNumber, lines.lineOf(pt.offset_debug())); };

        const auto lat = number(pt.attribute("lat").value());
        const auto lon = number(pt.attribute("lon").value());
        if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) {
          reading.skip("invalid_coordinates",
                       at() + ": lat/lon missing or out of range (lat=" + quoted(pt.attribute("lat").value()) +
                           " lon=" + quoted(pt.attribute("lon").value()) + "), skipped");
          continue;
        }
        const pugi::xml_node timeNode = child(pt, "time");
        const char* timeText = timeNode.child_value();
        if (!timeNode || !*timeText) {
          reading.skip("missing_time", at() + ": no <time>, skipped");
          continue;
        }
        const auto time = parseDateText(timeText, DateTextForm::iso8601);
        if (!time) {
          reading.skip("invalid_time", at() + ": unreadable <time> " + quoted(timeText) + ", skipped");
          continue;
        }

        LocationFix fix;
        fix.latitude = *lat;
        fix.longitude = *lon;
        fix.timestamp = *time;
        fix.horizontalAccuracy = kDefaultHorizontalAccuracy;
        if (auto hdop = number(child(pt, "hdop").child_value()); hdop && *hdop > 0)
          fix.horizontalAccuracy = std::max(3.0, *hdop * kMetresPerHdop);
        if (auto ele = number(child(pt, "ele").child_value())) {
          fix.altitude = *ele;
          fix.verticalAccuracy = kDefaultHorizontalAccuracy;
        }
        // GPX 1.0 carried these directly on the point.
        if (auto speed = number(child(pt, "speed").child_value()); speed && *speed >= 0) fix.speed = *speed;
        if (auto course = number(child(pt, "course").child_value()); course && *course >= 0 && *course < 360)
          fix.course = *course;
        // Points are in order within their segment only.
        reading.accept(TraceSample{*time, fix}, static_cast<std::uint32_t>(trace.stats.segments));
        places.push_back(Place{static_cast<std::uint32_t>(trackNumber), static_cast<std::uint32_t>(segmentNumber),
                               static_cast<std::uint32_t>(pointNumber),
                               static_cast<std::uint32_t>(lines.lineOf(pt.offset_debug()))});
      }
    }
  }
  auto placeOf = [&places](std::size_t i) {
    const Place& p = places[i];
    return where(p.track, p.segment, p.point, p.line);
  };
  reading.settle(placeOf, [&](std::size_t i, Date previous) {
    return placeOf(i) + ": time " + formatDateText(trace.samples[i].time, DateTextForm::iso8601) +
           " is before the previous " + formatDateText(previous, DateTextForm::iso8601) + ", skipped";
  });
  std::vector<Place>().swap(places);
  // The document and its text go before sorting, which may need memory of its own.
  doc.reset();
  std::string().swap(text);
  return finishTrace(std::move(trace));
}

}  // namespace murro
