// The simulated device lives in the time zone of its trace: every event says
// the offset of the user's clock at that moment, daylight saving included.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;

namespace {

const std::string kSource = MURRO_SOURCE_DIR;

// Every event in the sandbox's event files (plain and compressed), read by
// Python: {"events": [[event_time, seconds_from_gmt], ...]}.
json sandboxEvents(const std::string& sandbox) {
  const std::string script = R"PY(
import json, os, sys, zlib
out = []
logs = os.path.join(sys.argv[1], "Documents", "logs")
for name in sorted(os.listdir(logs)):
    data = open(os.path.join(logs, name), "rb").read()
    texts = []
    if data[:2] == b"\x1f\x8b":
        while data:
            d = zlib.decompressobj(wbits=31)
            texts.append(d.decompress(data).decode())
            data = d.unused_data
    else:
        texts.append(data.decode())
    for text in texts:
        for line in text.splitlines():
            if line.strip():
                e = json.loads(line)
                out.append([e["event_time"], e["seconds_from_gmt"]])
print(json.dumps({"events": out}))
)PY";
  std::ofstream(sandbox + "/../events.py") << script;
  auto read = runCommand("/usr/bin/python3 " + sandbox + "/../events.py " + sandbox);
  EXPECT_EQ(read.status, 0) << read.output;
  return read.status == 0 ? json::parse(read.output) : json();
}

// Runs `pellik-sim run ... --report <dir>/<name>` and reads the report;
// null when the run failed (a test failure says why).
json runReport(const std::string& flags, const std::string& dir, const std::string& name = "report.json") {
  auto run = runCommand(murro::testing::pellikSimPath() + " run " + flags + " --report " + dir + "/" + name);
  EXPECT_EQ(run.status, 0) << run.output;
  if (run.status != 0) return json();
  std::ifstream in(dir + "/" + name);
  return json::parse(in);
}

struct ZoneCase {
  const char* name;
  double latitude, longitude;
  const char* flags;
  const char* identifier;  // the device's zone, as the report states it
  const char* source;
  int offset;        // seconds_from_gmt of every event (no change of clocks in these traces)
  const char* said;  // a fragment the run must print, or ""
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

class SimulatorTimeZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(SimulatorTimeZone, TheDeviceKeepsTheClockOfWhereItIs) {
  const ZoneCase& c = GetParam();
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  std::string trace;
  for (int i = 0; i < 4; ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  R"({"t": "2027-01-15T0%d:00:00Z", "type": "fix", "lat": %.4f, "lon": %.4f, "hacc": 5})", 8 + i,
                  c.latitude, c.longitude);
    trace += std::string(line) + "\n";
  }
  trace += R"({"t": "2027-01-15T09:30:00Z", "type": "arrival", "lat": )" + std::to_string(c.latitude) +
           ", \"lon\": " + std::to_string(c.longitude) + "}\n";
  scratch.write("trace.jsonl", trace);
  auto run = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + dir + "/sandbox --trace " + dir +
                        "/trace.jsonl --days 1 " + c.flags + " --report " + dir + "/report.json");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
  const json report = json::parse(std::ifstream(dir + "/report.json"));
  EXPECT_EQ(report["time_zone"]["identifier"], c.identifier) << report["time_zone"].dump();
  EXPECT_EQ(report["time_zone"]["source"], c.source);
  EXPECT_EQ(report["time_zone"]["seconds_from_gmt_at_start"], c.offset);
  const json events = sandboxEvents(dir + "/sandbox");
  ASSERT_GT(events["events"].size(), 2u);
  for (const auto& e : events["events"]) ASSERT_EQ(e[1], c.offset) << e.dump();

  // The next launch on the sandbox, without a trace, stays where it was.
  const json again = runReport("--sandbox " + dir + "/sandbox --days 1", dir, "again.json");
  EXPECT_EQ(again["time_zone"]["seconds_from_gmt_at_start"], c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, SimulatorTimeZone,
    ::testing::Values(ZoneCase{"Chicago", 41.9237, -87.7073, "", "America/Chicago", "trace", -6 * 3600, ""},
                      ZoneCase{"HalfHourKolkata", 22.5726, 88.3639, "", "Asia/Kolkata", "trace", 5 * 3600 + 1800, ""},
                      ZoneCase{"HalfHourAdelaideInSummer", -34.9285, 138.6007, "", "Australia/Adelaide", "trace",
                               10 * 3600 + 1800, ""},
                      ZoneCase{"OpenSeaKeepsUtc", 30.0, -40.0, "", "UTC", "default", 0, "lies outside every time zone"},
                      ZoneCase{"TzOverridesTheLookup", 41.9237, -87.7073, "--tz Asia/Kathmandu", "Asia/Kathmandu",
                               "--tz", 5 * 3600 + 2700, ""}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(SimulatorTimeZoneTest, AnUnknownZoneIsRefusedWithAClearMessage) {
  murro::testing::ScratchDir scratch;
  for (const char* zone : {"Mars/Olympus_Mons", "../../etc/passwd", "America"}) {
    auto run = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + scratch.path() +
                          "/sandbox --days 1 --tz " + zone);
    EXPECT_EQ(run.status, 2) << zone << ": " << run.output;
    EXPECT_NE(run.output.find("--tz"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(zone), std::string::npos) << run.output;
  }
}

// A generated week in Chicago across a change of clocks: each event carries
// the offset in force at its own instant, changing at 2 a.m. that Sunday.
struct ChangeCase {
  const char* name;
  const char* monday;
  std::int64_t change;  // the instant clocks change, unix seconds
  int before, after;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class SimulatorClockChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SimulatorClockChange, EveryEventCarriesTheOffsetOfItsOwnInstant) {
  const ChangeCase& c = GetParam();
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  auto made = runCommand("/usr/bin/python3 " + kSource + "/scripts/make-sample-trace --out " + dir +
                         " --name week --start " + c.monday);
  ASSERT_EQ(made.status, 0) << made.output;
  const json report = runReport("--sandbox " + dir + "/sandbox --trace " + dir + "/week.gpx --days 7", dir);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["time_zone"]["identifier"], "America/Chicago");
  EXPECT_EQ(report["time_zone"]["seconds_from_gmt_at_start"], c.before);
  EXPECT_EQ(report["time_zone"]["seconds_from_gmt_at_end"], c.after);
  const json events = sandboxEvents(dir + "/sandbox");
  std::size_t before = 0, after = 0;
  for (const auto& e : events["events"]) {
    const double t = e[0].get<double>();
    const bool isAfter = t >= static_cast<double>(c.change);
    ASSERT_EQ(e[1], isAfter ? c.after : c.before) << "event at " << t;
    ++(isAfter ? after : before);
  }
  EXPECT_GT(before, 100u);
  EXPECT_GT(after, 100u);
}

INSTANTIATE_TEST_SUITE_P(UnitedStates, SimulatorClockChange,
                         ::testing::Values(
                             // 2027-03-14 02:00 CST is 08:00 UTC; 2027-11-07 02:00 CDT is 07:00 UTC.
                             ChangeCase{"SpringForward", "2027-03-08", 1805011200, -6 * 3600, -5 * 3600},
                             ChangeCase{"FallBack", "2027-11-01", 1825570800, -5 * 3600, -6 * 3600}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
