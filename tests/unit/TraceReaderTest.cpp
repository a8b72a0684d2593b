// The trace readers on what recorded files really contain: several tracks and
// segments, points without times, garbage coordinates, points abroad, clocks
// that jump back, and files that are not traces at all.
#include <gtest/gtest.h>

#include <map>

#include "base/DateText.h"
#include "platform/sim/Trace.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

// Parses ISO 8601 text into a Date, for comparing with what the readers produce.
Date traceInstant(std::string_view iso8601) { return *parseDateText(iso8601, DateTextForm::iso8601); }

std::string gpx(const std::string& tracks) {
  return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n" + tracks +
         "</gpx>\n";
}

// Each point ends with a newline, so each sits on its own line. An empty time leaves out the
// <time> element altogether, and extra is placed before it.
std::string pt(const std::string& lat, const std::string& lon, const std::string& time, const std::string& extra = "") {
  std::string s = "<trkpt lat=\"" + lat + "\" lon=\"" + lon + "\">" + extra;
  if (!time.empty()) s += "<time>" + time + "</time>";
  return s + "</trkpt>\n";
}

// Keeps only the location fixes and drops every other kind of sample.
std::vector<LocationFix> fixesOf(const Trace& trace) {
  std::vector<LocationFix> fixes;
  for (const auto& s : trace.samples)
    if (auto f = std::get_if<LocationFix>(&s.what)) fixes.push_back(*f);
  return fixes;
}

// One GPX input with what reading it must give: the fixes kept, skip counts by reason, and a
// fragment of the first message.
struct GpxCase {
  const char* name;
  std::string text;
  std::size_t fixes;
  // Maps each skip reason to its count; an empty map means nothing is skipped.
  std::map<std::string, std::size_t> skipped;
  std::string messageContains;  // in the first kept message, when any is expected
};

// In every case the file is accepted overall. Coordinates must be plain decimal text. In the
// hexadecimal case seven points are read. The padded " +41.9 " with "-87.7e0", and ".5" with
// "-87.", are kept. Hex, inf, the overflowing 1e400 and a bare "0x" are skipped: 2 kept, 5
// skipped. In the year-9999 case six points are read and only the glitch is skipped. The point
// after it is compared with the point before it, so it is not out of order.
const GpxCase kGpxCases[] = {
    {"TracksAndSegments",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") + pt("41.9", "-87.7", "2027-01-04T10:01:00Z") +
         "</trkseg><trkseg>\n" + pt("41.91", "-87.7", "2027-01-04T11:00:00Z") + "</trkseg></trk>\n<trk><trkseg>\n" +
         pt("41.92", "-87.7", "2027-01-04T12:00:00Z") + "</trkseg></trk>\n"),
     4,
     {},
     ""},
    {"MissingTimeIsSkippedAndNamed",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") + pt("41.9", "-87.7", "") +
         pt("41.9", "-87.7", "2027-01-04T10:02:00Z") + "</trkseg></trk>\n"),
     2,
     {{"missing_time", 1}},
     "track 1 segment 1 point 2 (line 5): no <time>"},
    {"UnreadableTime",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "yesterday") + pt("41.9", "-87.7", "2027-01-04T10:02:00Z") +
         "</trkseg></trk>\n"),
     1,
     {{"invalid_time", 1}},
     "unreadable <time> \"yesterday\""},
    {"GarbageAndOutOfRangeCoordinates",
     gpx("<trk><trkseg>\n" + pt("abc", "-87.7", "2027-01-04T10:00:00Z") + pt("95", "-87.7", "2027-01-04T10:01:00Z") +
         pt("41.9", "nan", "2027-01-04T10:02:00Z") + "<trkpt lon=\"1\"><time>2027-01-04T10:03:00Z</time></trkpt>\n" +
         pt("41.9", "-87.7", "2027-01-04T10:04:00Z") + "</trkseg></trk>\n"),
     1,
     {{"invalid_coordinates", 4}},
     "point 1 (line 4): lat/lon missing or out of range (lat=\"abc\""},
    {"LongGarbageIsQuotedShort",
     gpx("<trk><trkseg>\n" + pt(std::string(5000, '7'), "-87.7", "2027-01-04T10:00:00Z") +
         pt("41.9", "-87.7", "2027-01-04T10:01:00Z") + "</trkseg></trk>\n"),
     1,
     {{"invalid_coordinates", 1}},
     "(lat=\"" + std::string(40, '7') + "...\" lon=\"-87.7\"), skipped"},
    {"PointsAbroadAreKept",
     gpx("<trk><trkseg>\n" + pt("48.8566", "2.3522", "2027-01-04T10:00:00Z") +
         pt("-33.86", "151.21", "2027-01-04T10:01:00Z") + "</trkseg></trk>\n"),
     2,
     {},
     ""},
    {"ClockJumpingBackInASegment",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "2027-01-04T10:05:00Z") + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") +
         pt("41.9", "-87.7", "2027-01-04T10:06:00Z") + "</trkseg></trk>\n"),
     2,
     {{"out_of_order", 1}},
     "point 2 (line 5): time 2027-01-04T10:00:00Z is before the previous"},
    // strtod reads "0x1p3" as 8 and "inf" as a number: no recorder writes those.
    {"HexadecimalAndNonDecimalCoordinates",
     gpx("<trk><trkseg>\n" + pt("0x1p3", "-87.7", "2027-01-04T10:00:00Z") +
         pt("41.9", "-0X1.5P6", "2027-01-04T10:01:00Z") + pt("inf", "-87.7", "2027-01-04T10:02:00Z") +
         pt("41.9", "1e400", "2027-01-04T10:03:00Z") + pt("0x", "-87.7", "2027-01-04T10:04:00Z") +
         pt(" +41.9 ", "-87.7e0", "2027-01-04T10:05:00Z") + pt(".5", "-87.", "2027-01-04T10:06:00Z") +
         "</trkseg></trk>\n"),
     2,
     {{"invalid_coordinates", 5}},
     "point 1 (line 4): lat/lon missing or out of range (lat=\"0x1p3\""},
    // A clock glitch far from the rest skips that point alone: the points
    // after it are not out of order.
    {"AYear9999PointIsFarOutsideTheSpan",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") + pt("41.9", "-87.7", "2027-01-04T10:01:00Z") +
         pt("41.9", "-87.7", "9999-12-31T23:59:59Z") + pt("41.9", "-87.7", "2027-01-04T10:02:00Z") +
         pt("41.9", "-87.7", "2027-01-04T10:03:00Z") + pt("41.9", "-87.7", "2027-01-05T10:03:00Z") +
         "</trkseg></trk>\n"),
     5,
     {{"far_outside_span", 1}},
     "track 1 segment 1 point 3 (line 6): time 9999-12-31T23:59:59Z is far outside the trace's own span (most of it "
     "lies between 2027-01-04T10:01:00Z and 2027-01-05T10:03:00Z), skipped"},
    {"TheUnixEpochBeforeAWeek",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "1970-01-01T00:00:00Z") + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") +
         pt("41.9", "-87.7", "2027-01-06T10:00:00Z") + pt("41.9", "-87.7", "2027-01-08T10:00:00Z") +
         pt("41.9", "-87.7", "2027-01-11T10:00:00Z") + "</trkseg></trk>\n"),
     4,
     {{"far_outside_span", 1}},
     "point 1 (line 4): time 1970-01-01T00:00:00Z is far outside"},
    // Long recordings and recordings with gaps of months are their own span.
    {"TwoTripsMonthsApartAreKept",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") + pt("41.9", "-87.7", "2027-01-04T11:00:00Z") +
         pt("41.9", "-87.7", "2027-01-04T12:00:00Z") + pt("41.9", "-87.7", "2027-01-04T13:00:00Z") +
         pt("41.9", "-87.7", "2027-01-04T14:00:00Z") + "</trkseg><trkseg>\n" +
         pt("48.8", "2.3", "2027-11-20T10:00:00Z") + "</trkseg></trk>\n"),
     6,
     {},
     ""},
    {"YearsOfRecordingAreKept",
     gpx("<trk><trkseg>\n" + pt("41.9", "-87.7", "2020-01-04T10:00:00Z") + pt("41.9", "-87.7", "2021-06-04T10:00:00Z") +
         pt("41.9", "-87.7", "2022-01-04T10:00:00Z") + pt("41.9", "-87.7", "2023-06-04T10:00:00Z") +
         pt("41.9", "-87.7", "2024-01-04T10:00:00Z") + pt("41.9", "-87.7", "2026-12-04T10:00:00Z") +
         "</trkseg></trk>\n"),
     6,
     {},
     ""},
    {"NamespacePrefixesAndGpx10Fields",
     "<gpx:gpx xmlns:gpx=\"http://www.topografix.com/GPX/1/0\"><gpx:trk><gpx:trkseg>"
     "<gpx:trkpt lat=\"41.9\" lon=\"-87.7\"><gpx:time>2027-01-04T10:00:00Z</gpx:time><gpx:speed>3.5</gpx:speed>"
     "</gpx:trkpt></gpx:trkseg></gpx:trk></gpx:gpx>",
     1,
     {},
     ""},
    {"WaypointsAndRoutesAreNotFixes",
     gpx("<wpt lat=\"41.9\" lon=\"-87.7\"><time>2027-01-04T09:00:00Z</time></wpt>\n"
         "<rte><rtept lat=\"41.9\" lon=\"-87.7\"/></rte>\n<trk><trkseg>\n" +
         pt("41.9", "-87.7", "2027-01-04T10:00:00Z") + "</trkseg></trk>\n"),
     1,
     {},
     ""},
};

void PrintTo(const GpxCase& c, std::ostream* os) { *os << c.name; }

class GpxReading : public ::testing::TestWithParam<GpxCase> {};

// Every point read must be either kept as a fix or counted under some skip reason. For example,
// the coordinate case reads 5 points, keeps 1 and skips 4.
TEST_P(GpxReading, KeepsGoodPointsAndAccountsForTheRest) {
  const auto& c = GetParam();
  auto trace = readGpxTrace(c.text);
  ASSERT_TRUE(trace.ok()) << trace.error();
  EXPECT_EQ(fixesOf(trace.value()).size(), c.fixes);
  EXPECT_EQ(trace.value().stats.skipped, c.skipped);
  EXPECT_EQ(trace.value().stats.pointsRead, c.fixes + trace.value().stats.skippedTotal());
  // A case without a message fragment checks only the counts.
  if (!c.messageContains.empty()) {
    ASSERT_FALSE(trace.value().stats.messages.empty());
    EXPECT_NE(trace.value().stats.messages.front().find(c.messageContains), std::string::npos)
        << trace.value().stats.messages.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Trace, GpxReading, ::testing::ValuesIn(kGpxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Points are sorted by time across tracks, so the 12:00 point of the first track lands last. The
// "+00:00" offset reads the same as "Z".
TEST(GpxTraceTest, TracksRecordedOutOfOrderMergeIntoOneTimeline) {
  auto trace = readGpxTrace(gpx("<trk><trkseg>\n" + pt("41.92", "-87.7", "2027-01-04T12:00:00Z") +
                                "</trkseg></trk>\n<trk><trkseg>\n" + pt("41.90", "-87.7", "2027-01-04T10:00:00Z") +
                                pt("41.91", "-87.7", "2027-01-04T11:00:00+00:00") + "</trkseg></trk>\n"));
  ASSERT_TRUE(trace.ok()) << trace.error();
  const auto fixes = fixesOf(trace.value());
  ASSERT_EQ(fixes.size(), 3u);
  EXPECT_DOUBLE_EQ(fixes[0].latitude, 41.90);
  EXPECT_DOUBLE_EQ(fixes[1].latitude, 41.91);
  EXPECT_DOUBLE_EQ(fixes[2].latitude, 41.92);
  // Tracks and segments are counted as read, whatever order their times are in.
  EXPECT_EQ(trace.value().stats.tracks, 2u);
  EXPECT_EQ(trace.value().stats.segments, 2u);
}

TEST(GpxTraceTest, FixCarriesTimeElevationAndAccuracyFromHdop) {
  // The first point carries fractional seconds, an elevation and an hdop. The second gives its
  // time as 04:00:01 at a -06:00 offset, which is 10:00:01 UTC.
  auto trace = readGpxTrace(gpx("<trk><trkseg>" +
                                pt("41.9", "-87.7", "2027-01-04T10:00:00.250Z", "<ele>181.5</ele><hdop>2</hdop>") +
                                pt("41.9", "-87.7", "2027-01-04T04:00:01-06:00") + "</trkseg></trk>"));
  ASSERT_TRUE(trace.ok()) << trace.error();
  const auto fixes = fixesOf(trace.value());
  ASSERT_EQ(fixes.size(), 2u);
  // The .250 fraction survives as 250 milliseconds.
  EXPECT_EQ(fixes[0].timestamp, traceInstant("2027-01-04T10:00:00Z") + std::chrono::milliseconds(250));
  EXPECT_DOUBLE_EQ(fixes[0].altitude, 181.5);
  // An hdop of 2 becomes a horizontal accuracy of 10.
  EXPECT_DOUBLE_EQ(fixes[0].horizontalAccuracy, 10.0);
  // With an elevation present, the vertical accuracy is known and therefore not negative.
  EXPECT_GE(fixes[0].verticalAccuracy, 0);
  EXPECT_EQ(fixes[1].timestamp, traceInstant("2027-01-04T10:00:01Z"));
  EXPECT_LT(fixes[1].verticalAccuracy, 0);  // no elevation: unknown
}

// A GPX input that must be refused, with a fragment of the reason.
struct BadFile {
  const char* name;
  std::string text;
  std::string errorContains;
};

// Refused inputs include malformed XML, a root that is not GPX, and well-formed GPX from which no
// sample survives. A file whose only point lacks a time is refused with that point's reason.
const BadFile kBadGpx[] = {
    {"Truncated", "<?xml version=\"1.0\"?>\n<gpx>\n<trk><trkseg>\n<trkpt lat=\"1\" lon=\"2\"><time>2027",
     "not well-formed XML"},
    {"MismatchedTagsNameTheLine", "<gpx>\n<trk>\n</trkseg>\n</gpx>", "at line 3"},
    {"NotGpx", "<kml><Document/></kml>", "not a GPX document (root element <kml>)"},
    {"NoTracks", "<gpx version=\"1.1\"></gpx>", "no usable sample"},
    {"NoTimedPoint", gpx("<trk><trkseg>" + pt("41.9", "-87.7", "") + "</trkseg></trk>"), "no <time>"},
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class BadGpx : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadGpx, IsRefusedWithAReason) {
  auto trace = readGpxTrace(GetParam().text);
  ASSERT_FALSE(trace.ok());
  EXPECT_NE(trace.error().find(GetParam().errorContains), std::string::npos) << trace.error();
  // The whole reason must fit on one line.
  EXPECT_EQ(trace.error().find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Trace, BadGpx, ::testing::ValuesIn(kBadGpx),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonLinesTraceTest, ReadsEveryKindOfSample) {
  // The "#" line and the blank line are skipped without being counted: six samples, six points
  // read. "t" may be ISO text or Unix seconds.
  auto trace = readJsonLinesTrace(R"(# a comment, then a blank line

{"t": "2027-01-04T08:00:00Z", "type": "authorization", "status": "whenInUse"}
{"t": "2027-01-04T08:00:00Z", "type": "accuracy", "value": "reduced"}
{"t": 1799049660, "type": "fix", "lat": 41.9, "lon": -87.7, "hacc": 5, "speed": 1.5}
{"t": "2027-01-04T08:10:00Z", "type": "arrival", "lat": 41.9, "lon": -87.7, "arrival": "2027-01-04T08:02:00Z"}
{"t": "2027-01-04T09:00:00Z", "type": "departure", "lat": 41.9, "lon": -87.7, "arrival": "2027-01-04T08:02:00Z", "departure": "2027-01-04T08:58:00Z"}
{"t": "2027-01-04T09:30:00Z", "type": "services", "enabled": false}
)");
  ASSERT_TRUE(trace.ok()) << trace.error();
  const auto& s = trace.value().samples;
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(std::get<LocationAuthorizationStatus>(s[0].what), LocationAuthorizationStatus::authorizedWhenInUse);
  EXPECT_EQ(std::get<AccuracyAuthorization>(s[1].what), AccuracyAuthorization::reducedAccuracy);
  const auto& fix = std::get<LocationFix>(s[2].what);
  EXPECT_EQ(fix.timestamp, dateFromUnixSeconds(1799049660));
  EXPECT_DOUBLE_EQ(fix.horizontalAccuracy, 5);
  EXPECT_DOUBLE_EQ(fix.speed, 1.5);
  const auto& arrival = std::get<PlatformVisit>(s[3].what);
  EXPECT_EQ(arrival.arrivalDate, traceInstant("2027-01-04T08:02:00Z"));
  // An arrival with no departure stays open, so its departure is the distant-future date.
  EXPECT_EQ(arrival.departureDate, distantFutureDate());
  const auto& departure = std::get<PlatformVisit>(s[4].what);
  EXPECT_EQ(departure.arrivalDate, traceInstant("2027-01-04T08:02:00Z"));
  EXPECT_EQ(departure.departureDate, traceInstant("2027-01-04T08:58:00Z"));
  EXPECT_FALSE(std::get<ServicesSwitch>(s[5].what).enabled);
  EXPECT_TRUE(trace.value().hasVisits());
  EXPECT_EQ(trace.value().stats.pointsRead, 6u);
}

// One bad JSON line, the skip reason it must get, and a fragment of its message.
struct BadLine {
  const char* name;
  const char* line;
  const char* reason;
  const char* messageContains;
};

const BadLine kBadLines[] = {
    {"NotJson", "{\"t\": ", "invalid_line", "line 2: not a JSON object"},
    {"NotAnObject", "[1, 2]", "invalid_line", "line 2: not a JSON object"},
    {"NoTime", R"({"type": "fix", "lat": 1, "lon": 2})", "missing_time", "no \"t\""},
    {"TimeInMilliseconds", R"({"t": 1799049660000, "type": "fix", "lat": 1, "lon": 2})", "invalid_time", "\"t\""},
    {"UnknownType", R"({"t": "2027-01-04T09:00:00Z", "type": "teleport"})", "unknown_type", "teleport"},
    {"LatitudeAsText", R"({"t": "2027-01-04T09:00:00Z", "type": "fix", "lat": "41", "lon": 2})", "invalid_coordinates",
     "\"lat\""},
    {"AccuracyAsText", R"({"t": "2027-01-04T09:00:00Z", "type": "fix", "lat": 41, "lon": 2, "hacc": "5"})",
     "invalid_value", "\"hacc\""},
    {"DepartureWithoutArrival", R"({"t": "2027-01-04T09:00:00Z", "type": "departure", "lat": 41, "lon": 2})",
     "invalid_time", "needs its \"arrival\""},
    {"ArrivalAfterItsReport",
     R"({"t": "2027-01-04T09:00:00Z", "type": "arrival", "lat": 41, "lon": 2, "arrival": "2027-01-04T10:00:00Z"})",
     "invalid_time", "after \"t\""},
    {"UnknownAuthorization", R"({"t": "2027-01-04T09:00:00Z", "type": "authorization", "status": "maybe"})",
     "invalid_value", "\"status\""},
    {"EarlierThanThePreviousLine", R"({"t": "2027-01-04T07:00:00Z", "type": "fix", "lat": 41, "lon": 2})",
     "out_of_order", "before the previous line's 2027-01-04T08:00:00Z"},
    // JSON has no hexadecimal numbers: such a line is no JSON at all.
    {"HexadecimalLatitude", R"({"t": "2027-01-04T09:00:00Z", "type": "fix", "lat": 0x1p3, "lon": 2})", "invalid_line",
     "not a JSON object"},
    {"HexadecimalLatitudeAsText", R"({"t": "2027-01-04T09:00:00Z", "type": "fix", "lat": "0x1p3", "lon": 2})",
     "invalid_coordinates", "\"lat\""},
};

void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class JsonLinesBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(JsonLinesBadLine, IsSkippedAndNamedByItsLine) {
  const auto& c = GetParam();
  const std::string text = std::string(R"({"t": "2027-01-04T08:00:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})") +
                           "\n" + c.line + "\n" +
                           R"({"t": "2027-01-04T08:05:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})";
  auto trace = readJsonLinesTrace(text);
  ASSERT_TRUE(trace.ok()) << trace.error();
  EXPECT_EQ(trace.value().samples.size(), 2u);
  EXPECT_EQ(trace.value().stats.skipped, (std::map<std::string, std::size_t>{{c.reason, 1}}));
  ASSERT_EQ(trace.value().stats.messages.size(), 1u);
  const std::string& message = trace.value().stats.messages.front();
  // rfind at position 0 returning 0 is a starts-with check.
  EXPECT_EQ(message.rfind("line 2: ", 0), 0u) << message;
  EXPECT_NE(message.find(c.messageContains), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Trace, JsonLinesBadLine, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

// The report's messages name skipped points in file order, whichever check
// skipped them, and a glitched time holds back nothing after it.
TEST(JsonLinesTraceTest, AFarOffTimeIsSkippedAloneAndMessagesKeepFileOrder) {
  const std::string text = R"({"t": "2027-01-04T08:00:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})"
                           "\n"
                           R"({"t": "2027-01-04T08:01:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})"
                           "\n"
                           R"({"t": "9999-12-31T00:00:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})"
                           "\n"
                           R"({"t": "2027-01-04T08:02:00Z", "type": "teleport"})"
                           "\n"
                           R"({"t": "2027-01-04T08:03:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})"
                           "\n"
                           R"({"t": "2027-01-04T07:00:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})"
                           "\n"
                           R"({"t": "2027-01-04T08:04:00Z", "type": "services", "enabled": false})"
                           "\n"
                           R"({"t": "2027-01-04T08:05:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})"
                           "\n";
  auto trace = readJsonLinesTrace(text);
  ASSERT_TRUE(trace.ok()) << trace.error();
  EXPECT_EQ(trace.value().samples.size(), 5u);
  EXPECT_EQ(trace.value().stats.skipped,
            (std::map<std::string, std::size_t>{{"far_outside_span", 1}, {"unknown_type", 1}, {"out_of_order", 1}}));
  // pointsRead counts all 8 lines, kept or not.
  EXPECT_EQ(trace.value().stats.pointsRead, 8u);
  const auto& messages = trace.value().stats.messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].rfind("line 3: time 9999-12-31T00:00:00Z is far outside the trace's own span", 0), 0u)
      << messages[0];
  EXPECT_EQ(messages[1].rfind("line 4: unknown \"type\"", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2],
            "line 6: \"t\" 2027-01-04T07:00:00Z is before the previous line's 2027-01-04T08:03:00Z, "
            "skipped");
  EXPECT_EQ(*trace.value().last(), traceInstant("2027-01-04T08:05:00Z"));
}

// Only the first few skipped points are named, in file order, however many
// a long damaged recording has; every one is counted.
TEST(GpxTraceTest, ManySkippedPointsAreCountedAndTheFirstNamedInFileOrder) {
  std::string points;
  // Thirty timeless points, then one at the Unix epoch far before the rest, then ten good points a
  // minute apart.
  for (int i = 0; i < 30; ++i) points += pt("41.9", "-87.7", "");  // no time
  points += pt("41.9", "-87.7", "1970-01-01T00:00:00Z");
  for (int i = 0; i < 10; ++i) points += pt("41.9", "-87.7", "2027-01-04T10:0" + std::to_string(i) + ":00Z");
  auto trace = readGpxTrace(gpx("<trk><trkseg>\n" + points + "</trkseg></trk>\n"));
  ASSERT_TRUE(trace.ok()) << trace.error();
  EXPECT_EQ(trace.value().samples.size(), 10u);
  EXPECT_EQ(trace.value().stats.skipped,
            (std::map<std::string, std::size_t>{{"missing_time", 30}, {"far_outside_span", 1}}));
  // Messages are capped at kTraceMessagesKept, while the counts still cover all 31 skipped points.
  ASSERT_EQ(trace.value().stats.messages.size(), kTraceMessagesKept);
  for (std::size_t i = 0; i < kTraceMessagesKept; ++i)
    EXPECT_EQ(trace.value().stats.messages[i].rfind("track 1 segment 1 point " + std::to_string(i + 1) + " ", 0), 0u)
        << trace.value().stats.messages[i];
}

TEST(TraceSpanTest, TheBulkOfTheTimesDecidesAndAFewGlitchesDoNot) {
  // Only each sample's time feeds the span; the payload does not matter here.
  auto at = [](const char* text) { return TraceSample{traceInstant(text), ServicesSwitch{true}}; };
  const std::vector<TraceSample> week{
      at("2027-01-04T08:00:00Z"), at("2027-01-05T08:00:00Z"), at("2027-01-06T08:00:00Z"), at("2027-01-07T08:00:00Z"),
      at("2027-01-08T08:00:00Z"), at("2027-01-09T08:00:00Z"), at("9999-12-31T00:00:00Z"), at("1970-01-01T00:00:00Z")};
  // Sorted, the eight times are the epoch, six days, then year 9999. The first quartile lands on
  // the first day and the third quartile on the sixth, so both glitches sit outside the bulk.
  const auto span = bulkSpanOf(week);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->firstQuartile, traceInstant("2027-01-04T08:00:00Z"));
  EXPECT_EQ(span->thirdQuartile, traceInstant("2027-01-09T08:00:00Z"));
  // The span is the interquartile range widened by kFarOutsideSpanMargin on each side.
  EXPECT_EQ(span->earliest, traceInstant("2027-01-04T08:00:00Z") - kFarOutsideSpanMargin);
  EXPECT_EQ(span->latest, traceInstant("2027-01-09T08:00:00Z") + kFarOutsideSpanMargin);
  EXPECT_FALSE(span->contains(traceInstant("9999-12-31T00:00:00Z")));
  EXPECT_FALSE(span->contains(traceInstant("1970-01-01T00:00:00Z")));
  // A time much later in the same year still falls inside, so the margin is months wide, not days.
  EXPECT_TRUE(span->contains(traceInstant("2027-11-30T00:00:00Z")));
  // An empty sample list has no span.
  EXPECT_EQ(bulkSpanOf({}), std::nullopt);
}

TEST(JsonLinesTraceTest, AFileOfGarbageIsRefused) {
  // Both lines fail as JSON. The error gives the number skipped and the first message.
  auto trace = readJsonLinesTrace("\x01\x02garbage\nmore garbage\n");
  ASSERT_FALSE(trace.ok());
  EXPECT_NE(trace.error().find("no usable sample (2 skipped; first: line 1: not a JSON object"), std::string::npos)
      << trace.error();
}

TEST(TraceFileTest, PicksTheReaderFromTheContentAndNamesTheFile) {
  // a.trace has extra leading bytes and whitespace before the GPX. The reader is chosen from what
  // the content is, not from the file's extension.
  testing::ScratchDir dir;
  dir.write("a.trace", "\xEF\xBB\xBF  \n" +
                           gpx("<trk><trkseg>" + pt("41.9", "-87.7", "2027-01-04T10:00:00Z") + "</trkseg></trk>"));
  dir.write("b.trace", R"({"t": "2027-01-04T08:00:00Z", "type": "fix", "lat": 41.9, "lon": -87.7})");
  // A .gpx name on truncated XML still fails, with the path placed ahead of the reason.
  dir.write("c.gpx", "<gpx><trk>");
  auto a = readTraceFile(dir.file("a.trace"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value().stats.format, "gpx");
  auto b = readTraceFile(dir.file("b.trace"));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b.value().stats.format, "jsonl");
  auto c = readTraceFile(dir.file("c.gpx"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().rfind("trace " + dir.file("c.gpx") + ": not well-formed XML", 0), 0u) << c.error();
  auto missing = readTraceFile(dir.file("missing.gpx"));
  ASSERT_FALSE(missing.ok());
  // A file that cannot be opened gets an exact message carrying its path.
  EXPECT_EQ(missing.error(), "cannot open trace " + dir.file("missing.gpx"));
}

// Moving a trace by whole weeks moves every instant it carries, and a visit
// still in progress (departure in the distant future) stays in progress.
TEST(TraceShiftTest, MovesEveryInstantAndKeepsAVisitInProgressOpen) {
  // The departure line has no "departure" field, so its departure date is taken from its "t".
  auto read = readJsonLinesTrace(
      R"({"t": "2008-05-05T15:00:00Z", "type": "fix", "lat": 41.8, "lon": -87.6}
{"t": "2008-05-05T15:06:00Z", "type": "arrival", "lat": 41.8, "lon": -87.6, "arrival": "2008-05-05T15:00:00Z"}
{"t": "2008-05-05T16:00:00Z", "type": "departure", "lat": 41.8, "lon": -87.6, "arrival": "2008-05-05T15:00:00Z"}
)");
  ASSERT_TRUE(read) << read.error();
  Trace trace = std::move(read).value();
  // 973 whole weeks keep both the weekday and the time of day.
  const auto weeks = std::chrono::hours(24 * 7) * 973;
  shiftTrace(trace, weeks);
  ASSERT_EQ(trace.samples.size(), 3u);
  const Date first = traceInstant("2008-05-05T15:00:00Z") + weeks;
  EXPECT_EQ(trace.samples[0].time, first);
  EXPECT_EQ(formatDateText(first, DateTextForm::iso8601), "2026-12-28T15:00:00Z") << "a Monday stays a Monday";
  EXPECT_EQ(std::get<LocationFix>(trace.samples[0].what).timestamp, first);
  const auto& arrival = std::get<PlatformVisit>(trace.samples[1].what);
  EXPECT_EQ(arrival.arrivalDate, first);
  // The distant-future date is left untouched, so the visit stays open after the shift.
  EXPECT_EQ(arrival.departureDate, distantFutureDate());
  const auto& departure = std::get<PlatformVisit>(trace.samples[2].what);
  EXPECT_EQ(departure.departureDate, traceInstant("2008-05-05T16:00:00Z") + weeks);
  // first() reports the shifted time of the first sample.
  EXPECT_EQ(trace.first(), first);
}

}  // namespace
}  // namespace murro
