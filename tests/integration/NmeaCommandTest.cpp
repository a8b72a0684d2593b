// `pellik-sim nmea` read back by gpsd's own decoder (gpsdecode, from
// gpsd-clients): what gpsd makes of the sentences must be the trace's fixes,
// time, position, speed, course and altitude, across midnight and in every
// hemisphere; and a trace NMEA cannot date for gpsd is refused whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DateText.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;

namespace {

murro::Date instant(std::string_view iso8601) { return *murro::parseDateText(iso8601, murro::DateTextForm::iso8601); }

struct Fix {
  const char* time;
  double lat, lon, hacc;
  std::optional<double> speed, course, alt;  // none: the line leaves it out (unknown)
};

// Across midnight, in all four hemispheres, near a whole degree, standing
// still; speeds and courses far from what gpsd would work out from the moves
// themselves, so a match shows the sentence's own field was read.
const Fix kFixes[] = {
    {"2027-01-04T23:59:58Z", 41.88209, -87.62784, 15, 1.5, 90, 181.5},
    {"2027-01-04T23:59:59.25Z", 41.882105, -87.62782, 12, 1.25, 87.5, 181.7},
    {"2027-01-05T00:00:00.5Z", -33.865143, 151.2099, 30, 12.75, 359.5, 58},
    {"2027-01-05T00:00:02Z", 45.99999999, -7.9999999999, 19, std::nullopt, std::nullopt, std::nullopt},
    {"2027-01-05T00:00:03.07Z", -0.5, -0.25, 10, 0, 0, -10.5},
};

std::string fixLine(const Fix& f) {
  json line{{"t", f.time}, {"type", "fix"}, {"lat", f.lat}, {"lon", f.lon}, {"hacc", f.hacc}};
  if (f.speed) line["speed"] = *f.speed;
  if (f.course) line["course"] = *f.course;
  if (f.alt) {
    line["alt"] = *f.alt;
    line["vacc"] = 4;
  }
  return line.dump() + "\n";
}

// The fixes, with what is not to be written among them: a fix marked
// invalid and a visit.
std::string traceText() {
  std::string text;
  for (const Fix& f : kFixes) {
    text += fixLine(f);
    if (std::string(f.time) == "2027-01-05T00:00:00.5Z")
      text += R"({"t": "2027-01-05T00:00:01Z", "type": "fix", "lat": 10, "lon": 10, "hacc": -1})"
              "\n"
              R"({"t": "2027-01-05T00:00:01.5Z", "type": "arrival", "lat": -33.865143, "lon": 151.2099})"
              "\n";
  }
  return text;
}

struct Written {
  int status;
  std::string sentences;  // standard output
  std::string said;       // standard error
};

Written writeNmea(const murro::testing::ScratchDir& scratch, const std::string& trace, const std::string& flags = "") {
  scratch.write("trace.jsonl", trace);
  // In a subshell, so that only standard output goes to the file.
  const auto run = runCommand("(" + murro::testing::pellikSimPath() + " nmea --trace " + scratch.file("trace.jsonl") +
                              " " + flags + " > " + scratch.file("out.nmea") + ")");
  return {run.status, scratch.read("out.nmea"), run.output};
}

// gpsdecode's reports of what it read: one TPV object per NMEA cycle.
std::vector<json> decoded(const murro::testing::ScratchDir& scratch) {
  const auto run = runCommand("gpsdecode -j < " + scratch.file("out.nmea"));
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<json> reports;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const json report = json::parse(line, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << line;
    if (report.is_object() && report.value("class", "") == "TPV") reports.push_back(report);
  }
  return reports;
}

// What gpsdecode reports for the trace's fixes, the times moved by `shift`.
// It learns from the first cycle which sentence ends one (GGA, here) and
// reports from the second cycle on, so the first fix only teaches it.
void expectDecodedFixes(const std::vector<json>& reports, std::chrono::microseconds shift) {
  const std::size_t fixes = std::size(kFixes);
  ASSERT_EQ(reports.size(), fixes - 1);
  for (std::size_t i = 1; i < fixes; ++i) {
    const Fix& f = kFixes[i];
    const json& r = reports[i - 1];
    SCOPED_TRACE(r.dump());
    ASSERT_TRUE(r.contains("time") && r.contains("lat") && r.contains("lon"));
    const auto time = murro::parseDateText(r["time"].get<std::string>(), murro::DateTextForm::iso8601);
    ASSERT_TRUE(time);
    EXPECT_EQ(*time, instant(f.time) + shift);
    EXPECT_NEAR(r["lat"].get<double>(), f.lat, 1e-6);
    EXPECT_NEAR(r["lon"].get<double>(), f.lon, 1e-6);
    // gpsd's horizontal error estimate, HDOP x 19, gives the accuracy back
    // to within HDOP's one decimal. gpsdecode (3.22) reports it from the
    // HDOP of the cycle before; the daemon, under gpsfake, from the cycle's own.
    EXPECT_NEAR(r.value("eph", -1.0), kFixes[i - 1].hacc, 0.05 * 19 + 1e-6);
    if (f.speed) {
      EXPECT_NEAR(r.value("speed", -1.0), *f.speed, 0.001);
      EXPECT_NEAR(r.value("track", -1.0), *f.course, 0.01);
    } else {
      // Without a course in the sentence there is none; gpsd may estimate a
      // speed of its own from the moves.
      EXPECT_FALSE(r.contains("track"));
    }
    if (f.alt)
      EXPECT_NEAR(r.value("altMSL", -1e9), *f.alt, 0.05);
    else
      EXPECT_FALSE(r.contains("altMSL") || r.contains("alt"));
  }
}

TEST(NmeaCommand, GpsdDecodesTheTracesOwnFixes) {
  murro::testing::ScratchDir scratch;
  const Written out = writeNmea(scratch, traceText());
  ASSERT_EQ(out.status, 0) << out.said;
  EXPECT_NE(out.said.find("wrote 5 fixes as NMEA; skipped 1 without a valid position"), std::string::npos) << out.said;

  // RMC then GGA for each fix, each line ending in CRLF and nothing else.
  std::vector<std::string> lines;
  std::string rejoined;
  for (std::size_t at = 0, end; (end = out.sentences.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(out.sentences.substr(at, end - at));
    rejoined += lines.back() + "\r\n";
  }
  EXPECT_EQ(rejoined, out.sentences);
  ASSERT_EQ(lines.size(), 2 * std::size(kFixes)) << out.sentences;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 7), i % 2 == 0 ? "$GPRMC," : "$GPGGA,") << lines[i];
    EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << lines[i];
  }

  expectDecodedFixes(decoded(scratch), std::chrono::microseconds(0));
}

TEST(NmeaCommand, StartMovesEveryTimeAlike) {
  murro::testing::ScratchDir scratch;
  // Now, on a whole second: what a live gpsfake run is started with.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const murro::Date start(now);
  const Written out =
      writeNmea(scratch, traceText(), "--start " + murro::formatDateText(start, murro::DateTextForm::iso8601));
  ASSERT_EQ(out.status, 0) << out.said;
  expectDecodedFixes(decoded(scratch), start - instant(kFixes[0].time));
}

struct RefusedCase {
  const char* name;
  std::string trace;
  const char* flags;
  int status;
  const char* said;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

std::string fixAt(const char* time, double hacc = 10) {
  return fixLine(Fix{time, 41.9, -87.7, hacc, std::nullopt, std::nullopt, std::nullopt});
}

const RefusedCase kRefusedCases[] = {
    // gpsd would date 2008 some twenty years on, as a GPS week rollover.
    {"YearsBefore2017", fixAt("2008-05-01T12:00:00Z") + fixAt("2008-05-01T12:00:01Z"), "", 1,
     "lies outside 2017-01-01..2079-12-31"},
    // Its first fixes could be written; a reader must not take them for all of it.
    {"TraceRunningInto2080", fixAt("2079-12-31T23:59:59Z") + fixAt("2080-01-01T00:00:01Z"), "", 1,
     "move the trace with --start"},
    {"StartTooLateForTheTrace", fixAt("2027-01-04T10:00:00Z") + fixAt("2027-01-04T10:00:05Z"),
     "--start 2079-12-31T23:59:58Z", 1, "2080-01-01T00:00:03Z lies outside"},
    {"NoValidFix", fixAt("2027-01-04T10:00:00Z", -1), "", 1, "has no fix with a valid position"},
    {"UnreadableStart", fixAt("2027-01-04T10:00:00Z"), "--start yesterday", 2, "--start must look like"},
    {"NotATrace", "this is not a trace\n", "", 2, "--trace"},
};

class NmeaCommandRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NmeaCommandRefuses, WritingNothing) {
  const RefusedCase& c = GetParam();
  murro::testing::ScratchDir scratch;
  const Written out = writeNmea(scratch, c.trace, c.flags);
  EXPECT_EQ(out.status, c.status) << out.said;
  EXPECT_NE(out.said.find(c.said), std::string::npos) << out.said;
  EXPECT_EQ(out.sentences, "");
}

INSTANTIATE_TEST_SUITE_P(Traces, NmeaCommandRefuses, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NmeaCommand, OldTraceMovedByStartIsWritten) {
  murro::testing::ScratchDir scratch;
  const Written out =
      writeNmea(scratch, fixAt("2008-05-01T12:00:00Z") + fixAt("2008-05-01T12:00:01Z") + fixAt("2008-05-01T12:00:02Z"),
                "--start 2027-01-04T08:00:00Z");
  ASSERT_EQ(out.status, 0) << out.said;
  const auto reports = decoded(scratch);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].value("time", ""), "2027-01-04T08:00:01.000Z");
  EXPECT_EQ(reports[1].value("time", ""), "2027-01-04T08:00:02.000Z");
}

}  // namespace
