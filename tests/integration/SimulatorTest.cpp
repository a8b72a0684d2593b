// pellik-sim as the demo runs it: a deployment pointing at devservices, a
// simulated day, and a report that says what the SDK asked of the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;

TEST(SimulatorTest, ADayPullsTheConfigurationOnItsAlarmAndLogsTheDeviceOnce) {
  murro::testing::DevServices services(R"({"id": 4, "is_sdk_active": true, "configuration_pull_interval": 3600})");
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::ofstream(dir + "/deployment.json")
      << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");

  const std::string sim = murro::testing::pellikSimPath();
  auto result = runCommand(sim + " run --sandbox " + dir + "/sandbox --days 1 --deployment " + dir +
                           "/deployment.json --report " + dir + "/report.json");
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(dir + "/report.json");
  json report = json::parse(in);
  // The document the device-info request brought at the first start asks
  // for hourly pulls, and they begin at once, not after the default two hours.
  EXPECT_EQ(report["configuration"]["device_info_requests"], 1);
  EXPECT_GE(report["configuration"]["pulls"], 23);
  EXPECT_LE(report["configuration"]["pulls"], 24);
  EXPECT_EQ(report["configuration"]["held_id"], 4);

  // Events reach the event file the recorder keeps open in the sandbox.
  EXPECT_EQ(report["event_files"]["files"]["vedf"], 1);
  EXPECT_GE(report["event_files"]["lines_in_plain_files"], 1);

  int seen = 0;
  for (const auto& r : services.requests()) seen += r.path == "/ios_configuration";
  EXPECT_EQ(seen, report["configuration"]["pulls"].get<int>() + 1);
}

TEST(SimulatorTest, ABadDeploymentFileIsRefusedClearly) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::ofstream(dir + "/deployment.json") << R"({"services": {"configuration": "http://127.0.0.1:1"}})";
  const std::string sim = murro::testing::pellikSimPath();
  auto result = runCommand(sim + " run --sandbox " + dir + "/sandbox --deployment " + dir + "/deployment.json");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("--deployment"), std::string::npos) << result.output;
}

namespace {

json readReport(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

const std::string kAwkwardGpx = std::string(MURRO_SOURCE_DIR) + "/tests/fixtures/awkward.gpx";

struct SimRun {
  murro::testing::CommandResult result;
  json report;
};

// `pellik-sim run` on dir/sandbox with the given flags; the report is read
// back from dir/<reportName> when the run succeeded.
SimRun runSim(const std::string& dir, const std::string& flags, const std::string& reportName = "report.json") {
  SimRun run{runCommand(murro::testing::pellikSimPath() + " run --sandbox " + dir + "/sandbox " + flags + " --report " +
                        dir + "/" + reportName),
             json()};
  EXPECT_EQ(run.result.status, 0) << run.result.output;
  if (run.result.status == 0) run.report = readReport(dir + "/" + reportName);
  return run;
}

}  // namespace

TEST(SimulatorTest, ARecordedGpxIsReplayedUpToTheDaysAskedWithWhatItSkippedReported) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  const auto [result, report] = runSim(dir, "--trace " + kAwkwardGpx + " --days 1");
  ASSERT_EQ(result.status, 0);
  // The trace starts the run and a day of it is replayed; the day abroad comes after.
  EXPECT_EQ(report["simulated_span"]["start"], "2027-01-04T08:00:00Z");
  EXPECT_EQ(report["simulated_span"]["days"], 1);
  const json& trace = report["trace"];
  EXPECT_EQ(trace["format"], "gpx");
  EXPECT_EQ(trace["tracks"], 2);
  EXPECT_EQ(trace["segments"], 3);
  EXPECT_EQ(trace["points_read"], 34);
  EXPECT_EQ(trace["skipped"]["missing_time"], 1);
  EXPECT_EQ(trace["skipped"]["invalid_coordinates"], 1);
  EXPECT_EQ(trace["skipped"]["out_of_order"], 1);
  EXPECT_EQ(trace["skipped"]["after_end"], 7);  // six fixes in Paris and the arrival found there
  EXPECT_EQ(trace["visits_from"], "stay_point_detector");
  EXPECT_EQ(report["fixes_delivered"], 25);
  // Home and work: each an arrival, then a departure on leaving.
  EXPECT_EQ(report["visits"]["arrivals"], 2);
  EXPECT_EQ(report["visits"]["departures"], 2);
  EXPECT_EQ(report["visits_delivered"], 4);
  EXPECT_NE(result.output.find("track 1 segment 2 point 4 (line 28): no <time>, skipped"), std::string::npos)
      << result.output;

  // The next launch on the sandbox carries on where the first stopped, abroad included.
  const json again = runSim(dir, "--trace " + kAwkwardGpx, "again.json").report;
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(again["simulated_span"]["start"], "2027-01-05T08:00:00Z");
  EXPECT_EQ(again["fixes_delivered"], 6);
  EXPECT_EQ(again["visits"]["arrivals"], 1);
  EXPECT_EQ(again["trace"]["skipped"]["before_start"], 29);
}

TEST(SimulatorTest, StayThresholdsComeFromTheFlags) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  // Neither stay of the fixture lasts half an hour.
  const json report = runSim(dir, "--trace " + kAwkwardGpx + " --stay-minutes 30 --stay-radius 150").report;
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["visits_delivered"], 0);
  EXPECT_EQ(report["trace"]["stay_points"]["radius_m"], 150.0);
  EXPECT_EQ(report["trace"]["stay_points"]["minimum_minutes"], 30.0);
  // Without --days the whole trace is replayed.
  EXPECT_EQ(report["simulated_span"]["days"], 2);
  EXPECT_EQ(report["fixes_delivered"], 31);

  const auto result = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + dir + "/sandbox --trace " +
                                 kAwkwardGpx + " --stay-minutes 0");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("--stay-minutes"), std::string::npos) << result.output;

  // The deployment's "visit_detection" is the device's; the simulator takes
  // it too, each flag given still winning. (No service answers: the replay
  // needs none to detect visits.)
  json deployment = json::parse(std::ifstream(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
  deployment["visit_detection"] = {{"radius_m", 150}, {"minutes", 30}};
  std::ofstream(dir + "/deployment.json") << deployment.dump();
  for (const auto& [flags, radius, minutes] :
       {std::tuple{"", 150.0, 30.0}, std::tuple{"--stay-minutes 12", 150.0, 12.0}}) {
    murro::testing::ScratchDir own;
    const json withDeployment =
        runSim(own.path(), "--trace " + kAwkwardGpx + " --days 1 --deployment " + dir + "/deployment.json " + flags)
            .report;
    ASSERT_FALSE(withDeployment.is_null()) << flags;
    EXPECT_EQ(withDeployment["trace"]["stay_points"]["radius_m"], radius) << flags;
    EXPECT_EQ(withDeployment["trace"]["stay_points"]["minimum_minutes"], minutes) << flags;
  }
}

TEST(SimulatorTest, VisitsAndPermissionChangesInAJsonLinesTraceAreDeliveredAsWritten) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  scratch.write("trace.jsonl", R"(# arrival, a fix, a departure, then the user turns location off
{"t": "2027-03-01T09:00:00Z", "type": "fix", "lat": 40.7484, "lon": -73.9857, "hacc": 5}
{"t": "2027-03-01T09:06:00Z", "type": "arrival", "lat": 40.7484, "lon": -73.9857, "arrival": "2027-03-01T09:00:00Z"}
{"t": "2027-03-01T10:00:00Z", "type": "departure", "lat": 40.7484, "lon": -73.9857, "arrival": "2027-03-01T09:00:00Z"}
{"t": "2027-03-01T11:00:00Z", "type": "authorization", "status": "denied"}
{"t": "2027-03-01T11:30:00Z", "type": "fix", "lat": 40.7, "lon": -73.9}
)");
  const json report = runSim(dir, "--trace " + dir + "/trace.jsonl").report;
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["trace"]["format"], "jsonl");
  EXPECT_EQ(report["trace"]["visits_from"], "trace");
  EXPECT_EQ(report["visits"]["arrivals"], 1);
  EXPECT_EQ(report["visits"]["departures"], 1);
  EXPECT_EQ(report["fixes_delivered"], 1);
  EXPECT_EQ(report["trace"]["replayed"]["authorization_changes"], 1);
  EXPECT_EQ(report["trace"]["replayed"]["withheld_without_permission_or_services"], 1);
  EXPECT_EQ(report["simulated_span"]["start"], "2027-03-01T09:00:00Z");
}

TEST(SimulatorTest, TheReportSaysWhichGeocoderDataAnsweredAndADamagedFileIsAStoredError) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  const std::string buildData = std::string(MURRO_BINARY_DIR) + "/share/murropellik/zipcodes.bin";
  const json report = runSim(dir, "--days 1").report;
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["geocoder"], (json{{"data", buildData}, {"status", "ok"}}));

  // A deployment that names a damaged copy, relative to its own directory.
  std::ifstream in(buildData, std::ios::binary);
  const std::string good(std::istreambuf_iterator<char>(in), {});
  murro::testing::ScratchDir other;
  other.write("deploy/data/zipcodes.bin", good.substr(0, good.size() - 100));
  std::ifstream example(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  json deployment = json::parse(example);
  deployment["geocoder_data"] = "data/zipcodes.bin";
  other.write("deploy/deployment.json", deployment.dump());
  // No simulated time: the check belongs to the start, and nothing else
  // (such as a configuration pull from services that are not there) gets
  // to store errors of its own.
  const auto damaged = runSim(other.path(), "--days 0 --deployment " + other.file("deploy/deployment.json"));
  ASSERT_FALSE(damaged.report.is_null());
  const std::string damagedFile = other.file("deploy/data/zipcodes.bin");
  EXPECT_EQ(damaged.report["geocoder"]["data"], damagedFile);
  const std::string status = damaged.report["geocoder"]["status"];
  EXPECT_EQ(status.rfind("offline geocoder data unusable: " + damagedFile + ": the file is truncated", 0), 0u)
      << status;
  EXPECT_NE(damaged.result.output.find("SDK[463] " + status), std::string::npos) << damaged.result.output;
  EXPECT_GE(damaged.report["stored_errors"], 1);

  // inspect shows it among the stored errors, without starting the SDK.
  const auto inspected =
      runCommand(murro::testing::pellikSimPath() + " inspect --json --sandbox " + other.file("sandbox"));
  ASSERT_EQ(inspected.status, 0) << inspected.output;
  const json stored = json::parse(inspected.output)["stored_errors"];
  EXPECT_NE(stored.dump().find(status), std::string::npos) << stored.dump(2);
}

// A recorder's clock that jumped to 9999 once: the run covers the trace's
// own day (not millions of days), and the points after the glitch are
// replayed, not dropped as out of order.
TEST(SimulatorTest, AGlitchedYearInAGpxIsSkippedAndTheRunCoversTheTraceItself) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::string points;
  for (int minute = 0; minute < 8; ++minute) {
    const std::string time = minute == 3 ? "9999-12-31T23:59:59Z" : "2027-03-01T09:0" + std::to_string(minute) + ":00Z";
    points += "<trkpt lat=\"40.7484\" lon=\"-73.9857\"><time>" + time + "</time></trkpt>\n";
  }
  scratch.write("glitch.gpx",
                "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n" + points + "</trkseg></trk></gpx>\n");
  const auto [result, report] = runSim(dir, "--trace " + dir + "/glitch.gpx");
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["simulated_span"]["days"], 1);
  EXPECT_EQ(report["trace"]["skipped"], (json{{"far_outside_span", 1}, {"before_start", 0}, {"after_end", 0}}));
  EXPECT_EQ(report["trace"]["last"], "2027-03-01T09:07:00Z");
  EXPECT_EQ(report["fixes_delivered"], 7);
  ASSERT_EQ(report["trace"]["messages"].size(), 1u);
  EXPECT_EQ(report["trace"]["messages"][0].get<std::string>().rfind(
                "track 1 segment 1 point 4 (line 6): time 9999-12-31T23:59:59Z is far outside", 0),
            0u)
      << report["trace"]["messages"][0];
  EXPECT_NE(result.output.find("skipped 1 of 8 points (far_outside_span 1)"), std::string::npos) << result.output;
}

// The object database replaced by garbage (its log checkpointed first) made
// every later launch fail to open it and store no visit, forever. The next
// launch moves it aside, says so once, and stores visits again; an
// independent reader finds them.
TEST(SimulatorTest, ADamagedObjectDatabaseIsMovedAsideAndTheNextLaunchStoresVisits) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  scratch.write("two-days.jsonl", R"({"t": "2027-03-01T09:00:00Z", "type": "fix", "lat": 40.7484, "lon": -73.9857}
{"t": "2027-03-01T09:06:00Z", "type": "arrival", "lat": 40.7484, "lon": -73.9857, "arrival": "2027-03-01T09:00:00Z"}
{"t": "2027-03-01T10:00:00Z", "type": "departure", "lat": 40.7484, "lon": -73.9857, "arrival": "2027-03-01T09:00:00Z"}
{"t": "2027-03-02T09:00:00Z", "type": "fix", "lat": 40.7527, "lon": -73.9772}
{"t": "2027-03-02T09:06:00Z", "type": "arrival", "lat": 40.7527, "lon": -73.9772, "arrival": "2027-03-02T09:00:00Z"}
{"t": "2027-03-02T10:00:00Z", "type": "departure", "lat": 40.7527, "lon": -73.9772, "arrival": "2027-03-02T09:00:00Z"}
)");
  const std::string trace = "--trace " + dir + "/two-days.jsonl";
  const std::string documents = dir + "/sandbox/Documents";
  const std::string database = documents + "/VisitModel.sqlite";
  auto visitsStored = [&database]() {
    auto r = runCommand(
        "/usr/bin/python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
        "print(c.execute('SELECT count(*), coalesce(max(latitude), 0) FROM Visit').fetchone())\" " +
        database);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  auto damageReports = [&documents]() {
    auto r = runCommand("grep -c 'VisitModel.sqlite could not serve as the store' " + documents + "/log.txt");
    return r.output;
  };
  ASSERT_FALSE(runSim(dir, trace + " --days 1", "r1.json").report.is_null());
  EXPECT_NE(visitsStored(), "(0, 0)\n");

  // Garbage where the database was, its write-ahead log checkpointed and gone.
  auto checkpoint = runCommand(
      "/usr/bin/python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
      "c.execute('PRAGMA wal_checkpoint(TRUNCATE)'); c.close()\" " +
      database);
  ASSERT_EQ(checkpoint.status, 0) << checkpoint.output;
  const std::string garbage(3000, 'g');
  scratch.write("sandbox/Documents/VisitModel.sqlite", garbage);

  const json second = runSim(dir, trace + " --days 1", "r2.json").report;
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["visits"]["arrivals"], 1);
  EXPECT_EQ(visitsStored(), "(2, 40.7527)\n");  // the second day's arrival and departure, in a fresh file
  EXPECT_EQ(scratch.read("sandbox/Documents/VisitModel.sqlite.corrupt-1"), garbage);
  EXPECT_EQ(damageReports(), "1\n");

  // Later launches open the new file as it is.
  ASSERT_FALSE(runSim(dir, "--days 1", "r3.json").report.is_null());
  EXPECT_EQ(visitsStored(), "(2, 40.7527)\n");
  EXPECT_EQ(damageReports(), "1\n");
  EXPECT_FALSE(std::filesystem::exists(database + ".corrupt-2"));
}

struct BadTrace {
  const char* name;
  std::string content;  // empty: no file at all
  std::string says;
};

class SimulatorBadTrace : public ::testing::TestWithParam<BadTrace> {};

TEST_P(SimulatorBadTrace, IsRefusedWithOneLineAndExitTwo) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  if (!GetParam().content.empty()) scratch.write("trace", GetParam().content);
  auto result =
      runCommand(murro::testing::pellikSimPath() + " run --sandbox " + dir + "/sandbox --trace " + dir + "/trace");
  EXPECT_EQ(result.status, 2) << result.output;
  EXPECT_EQ(result.output.rfind("pellik-sim: --trace: ", 0), 0u) << result.output;
  EXPECT_NE(result.output.find(dir + "/trace"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(GetParam().says), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
  // Nothing was started on a trace that could not be read.
  EXPECT_FALSE(std::filesystem::exists(dir + "/sandbox"));
}

void PrintTo(const BadTrace& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Trace, SimulatorBadTrace,
    ::testing::Values(BadTrace{"Missing", "", "cannot open trace"},
                      BadTrace{"TruncatedGpx", "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n<trkpt lat=", "line 3"},
                      BadTrace{"Binary",
                               std::string("\x7f"
                                           "ELF\x02\x01\x01\0\0\0",
                                           10),
                               "no usable sample"},
                      BadTrace{"KmlNotGpx", "<kml/>", "not a GPX document"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A run's state that cannot be read is moved aside and the run starts
// afresh, instead of failing at every launch.
TEST(SimulatorTest, AStateFileThatCannotBeReadIsMovedAsideAndTheRunStartsAfresh) {
  const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
      {"a directory", [](const std::string& p) { std::filesystem::create_directories(p + "/inside"); }},
      {"garbage", [](const std::string& p) { std::ofstream(p) << "\x01\xff{not json"; }},
      {"a JSON array", [](const std::string& p) { std::ofstream(p) << "[1, 2]"; }},
      {"empty", [](const std::string& p) { std::ofstream(p) << ""; }},
  };
  for (const auto& [what, damage] : damages) {
    murro::testing::ScratchDir scratch;
    const std::string state = scratch.path() + "/sandbox/.pellik-sim/state.json";
    std::filesystem::create_directories(scratch.path() + "/sandbox/.pellik-sim");
    damage(state);
    auto result = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + scratch.path() +
                             "/sandbox --days 1 --report " + scratch.path() + "/report.json");
    ASSERT_EQ(result.status, 0) << what << ": " << result.output;
    EXPECT_NE(result.output.find("state.json.corrupt-1"), std::string::npos) << what << ": " << result.output;
    EXPECT_TRUE(std::filesystem::exists(state + ".corrupt-1")) << what;
    const json saved = json::parse(slurpFile(state));
    EXPECT_EQ(saved["runs"], 1) << what;
    EXPECT_EQ(readReport(scratch.path() + "/report.json")["run"], 1) << what;
  }
}

// The simulator saves the sandbox's virtual clock as it goes, atomically: a
// run killed midway resumes where it was, not where it began.
TEST(SimulatorTest, ARunKilledMidwayResumesAtTheVirtualTimeItHadReached) {
  murro::testing::ScratchDir scratch;
  const std::string sandbox = scratch.path() + "/sandbox";
  // Killed once the saved clock shows a simulated day done (at most two
  // minutes of waiting, however slow the machine).
  auto killed = runCommand(
      murro::testing::pellikSimPath() + " run --sandbox " + sandbox + " --days 3650 --start 2027-01-04T08:00:00Z " +
      ">/dev/null 2>&1 & pid=$!; for i in $(seq 1 1200); do grep -qs '\"last_end\": \"2027-01-0[5-9]' " + sandbox +
      "/.pellik-sim/state.json && break; sleep 0.1; done; kill -9 $pid; wait $pid; " + "echo status=$?");
  ASSERT_NE(killed.output.find("status=137"), std::string::npos) << "not killed: " << killed.output;
  const json saved = json::parse(slurpFile(sandbox + "/.pellik-sim/state.json"));
  const std::string reached = saved["last_end"].get<std::string>();
  EXPECT_GT(reached, "2027-01-05") << "the run was killed after its first simulated day";
  EXPECT_EQ(reached.substr(13), ":00:00Z") << "saved on the hour";

  auto resumed = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + sandbox + " --days 1 --report " +
                            scratch.path() + "/r.json");
  ASSERT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_EQ(readReport(scratch.path() + "/r.json")["simulated_span"]["start"], reached);
  // A temporary copy the kill may have cut short is gone too.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox + "/.pellik-sim"))
    EXPECT_EQ(entry.path().filename(), "state.json");
}

// A nearly full disk: the SDK writes no event and no log line, says so once,
// and the report keeps what was dropped apart from what was recorded.
TEST(SimulatorTest, OnANearlyFullDiskEventsAreDroppedCountedApartAndOneErrorSaysSo) {
  // With services, so that no other error crowds the store's five.
  murro::testing::DevServices services(R"({"id": 4, "is_sdk_active": true})");
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::ofstream(dir + "/deployment.json")
      << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  const std::string deployment = " --deployment " + dir + "/deployment.json --start 2027-01-04T08:00:00Z";
  const json full = runSim(dir, "--trace " + kAwkwardGpx + " --days 1 --free-space-mb 10" + deployment).report;
  ASSERT_FALSE(full.is_null());
  EXPECT_GT(full["events_dropped"]["total"].get<long>(), 0);
  EXPECT_GT(full["events_dropped"]["by_type"].value("Visit", 0L), 0) << full["events_dropped"];
  // Nothing reached a file (debug events count as recorded but go to files
  // only in debug mode).
  for (const auto& [type, n] : full["events_by_type"].items()) {
    if (type != "Debug") {
      EXPECT_EQ(n, 0) << type;
    }
  }
  EXPECT_EQ(full["location_events"], 0);
  EXPECT_EQ(full["event_files"]["files"]["vedf"], 0);
  const std::string log = dir + "/sandbox/Documents/log.txt";
  EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);

  auto inspected = runCommand(murro::testing::pellikSimPath() + " inspect --json --sandbox " + dir + "/sandbox");
  ASSERT_EQ(inspected.status, 0) << inspected.output;
  const json inspection = json::parse(inspected.output.substr(inspected.output.find('{')));
  int noRoom = 0;
  for (const auto& error : inspection["stored_errors"])
    noRoom += error.dump().find("Less than 11 MB free") != std::string::npos;
  EXPECT_EQ(noRoom, 1) << inspection["stored_errors"];

  // With room again the next launch records, and drops nothing.
  const json roomy = runSim(dir, "--trace " + kAwkwardGpx + " --days 1" + deployment, "again.json").report;
  ASSERT_FALSE(roomy.is_null());
  EXPECT_EQ(roomy["events_dropped"]["total"], 0);
  long written = 0;
  for (const auto& [type, n] : roomy["events_by_type"].items())
    if (type != "Debug") written += n.get<long>();
  EXPECT_GT(written, 0) << roomy["events_by_type"];
  EXPECT_GT(std::filesystem::file_size(log), 0u);
}

// Compressed files the SDK wrote, one then cut short and one overwritten, as
// a crash or a stray write might leave them: the next run's uploads leave
// both out, rename them aside as they are, and the report counts them.
TEST(SimulatorTest, DamagedCompressedFilesAreSetAsideAndCountedInTheReport) {
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  const std::string sim = murro::testing::pellikSimPath();
  const std::string run = sim + " run --sandbox " + dir + "/sandbox --trace " + MURRO_SOURCE_DIR +
                          "/traces/sample-week.gpx --days 1 --report ";
  auto first = runCommand(run + dir + "/first.json");
  ASSERT_EQ(first.status, 0) << first.output;
  std::vector<std::string> zipped;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/sandbox/Documents/logs"))
    if (entry.path().filename().string().rfind("edz_", 0) == 0) zipped.push_back(entry.path().string());
  std::sort(zipped.begin(), zipped.end());
  ASSERT_GE(zipped.size(), 3u) << "no deployment: the first run's files wait";
  const std::string cutPath = zipped[0], overwrittenPath = zipped[1];
  std::string cut;
  {
    std::ifstream in(cutPath, std::ios::binary);
    cut.assign(std::istreambuf_iterator<char>(in), {});
  }
  cut.resize(cut.size() / 2);
  std::ofstream(cutPath, std::ios::binary | std::ios::trunc) << cut;
  std::ofstream(overwrittenPath, std::ios::binary | std::ios::trunc) << "overwritten\n";

  auto second = runCommand(run + dir + "/second.json");
  ASSERT_EQ(second.status, 0) << second.output;
  std::ifstream in(dir + "/second.json");
  const json report = json::parse(in);
  EXPECT_EQ(report["uploads"]["files_set_aside"], 2) << report["uploads"].dump();
  EXPECT_EQ(report["event_files"]["files"]["damaged"], 2) << report["event_files"].dump();
  EXPECT_FALSE(std::filesystem::exists(cutPath));
  EXPECT_EQ(std::filesystem::file_size(cutPath + ".damaged"), cut.size());
  EXPECT_EQ(std::filesystem::file_size(overwrittenPath + ".damaged"), 12u);
  int marks = 0;
  for (const auto& mark : report["timeline"])
    marks += mark["label"].get<std::string>().rfind("damaged file set aside", 0) == 0;
  EXPECT_EQ(marks, 2);
}

namespace {

// The survey service of a run: a configuration that lets notifications
// through outside 22:00 to 06:59, one survey waiting.
struct SurveyRun {
  SurveyRun() {
    services.setSurveys(R"([{"survey_id": "S1", "survey_title": "Your day", "survey_description": "Five questions",
      "survey_url": "https://surveys.example/s/S1", "project_id": "P", "length_of_interview": 2,
      "third_party_user_id": "", "priority": 1}])");
    std::ofstream(scratch.file("deployment.json"))
        << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  }
  int requestsTo(const std::string& path) const {
    int seen = 0;
    for (const auto& r : services.requests()) seen += r.path == path;
    return seen;
  }
  json run(const std::string& flags) {
    // Two days and an hour, so that the tick at the end of the second day is shown and tapped.
    return runSim(scratch.path(), "--until 2027-01-06T09:00:00Z --tz UTC --start 2027-01-04T08:00:00Z --deployment " +
                                      scratch.file("deployment.json") + " " + flags)
        .report;
  }

  murro::testing::DevServices services{R"({"id": 5, "is_sdk_active": true, "notification_body": "Tell us",
    "notification_settings": {"refresh_interval_hours": 8, "restricted_start_time_hour": 22,
    "restricted_end_time_hour": 6}})"};
  murro::testing::ScratchDir scratch;
};

}  // namespace

TEST(SimulatorTest, SurveyNotificationsAreShownTappedOpenedAndTheirMetricsAccepted) {
  SurveyRun survey;
  const json report = survey.run("--tap-probability 1 --tap-minutes 10");
  const json& s = report["surveys"];
  // Ticks every eight hours from 08:00: the one at midnight falls in the quiet hours.
  EXPECT_EQ(survey.requestsTo("/v1/survey_availability"), 4);
  EXPECT_EQ(s["answers_with_surveys"], 4);
  // Every shown notification is tapped before the next tick, so each tick sends a new one.
  EXPECT_EQ(s["notifications"]["sent"], 4);
  EXPECT_EQ(s["notifications"]["refreshed"], 0);
  EXPECT_EQ(s["notifications"]["shown"], 4);
  EXPECT_EQ(s["taps"], 4);
  EXPECT_EQ(s["clicks_recorded"], 4);
  EXPECT_EQ(s["pages_opened"], 4);
  EXPECT_EQ(s["host_told"]["clicked"], 4);
  EXPECT_EQ(s["alarm_to_shown_seconds"]["max"], 5.0);
  EXPECT_EQ(s["stored_surveys"], 1);
  EXPECT_EQ(s["metrics"]["recorded"], 8);
  EXPECT_EQ(s["metrics"]["accepted"].get<int>() + s["metrics"]["waiting"].get<int>(), 8);
  EXPECT_GE(s["metrics"]["accepted"], 6);
  EXPECT_GE(survey.requestsTo("/survey/metrics"), 1);

  // What the SDK keeps, as `inspect` reads it from the sandbox.
  auto inspected =
      runCommand(murro::testing::pellikSimPath() + " inspect --json --sandbox " + survey.scratch.file("sandbox"));
  ASSERT_EQ(inspected.status, 0) << inspected.output;
  const json held = json::parse(inspected.output)["surveys"];
  EXPECT_EQ(held["surveys"]["stored"], 1);
  EXPECT_EQ(held["surveys"]["rows"][0]["survey_id"], "S1");
  EXPECT_EQ(held["notification_events"]["stored"], s["metrics"]["waiting"]);
}

TEST(SimulatorTest, WithoutPermissionOrWithoutNotificationsTheSurveyServiceIsNeverAsked) {
  {
    SurveyRun survey;
    const json denied = survey.run("--notification-permission denied");
    EXPECT_EQ(denied["surveys"]["notifications"]["blocked"]["permission_denied"], 4);
    EXPECT_EQ(denied["surveys"]["notifications"]["sent"], 0);
    EXPECT_EQ(survey.requestsTo("/v1/survey_availability"), 0);
  }
  {
    SurveyRun survey;
    const json off = survey.run("--no-notifications");
    EXPECT_EQ(off["surveys"]["notifications_enabled"], false);
    EXPECT_EQ(off["surveys"]["notifications"]["blocked"]["permission_denied"], 0);
    EXPECT_EQ(off["surveys"]["notifications"]["shown"], 0);
    EXPECT_EQ(survey.requestsTo("/v1/survey_availability"), 0);
  }
}

TEST(SimulatorTest, AVisitInsideATriggerNotifiesTheServiceAndASurveyFollowsItsDelay) {
  murro::testing::DevServices services(R"({"id": 6, "is_sdk_active": true, "notification_body": "Tell us",
    "notification_settings": {"refresh_interval_hours": 24, "restricted_start_time_hour": 22,
    "restricted_end_time_hour": 6},
    "features": [{"name": "real_time_surveys", "default_settings_version": 1, "default_settings":
      "{\"real_time_surveys_enabled\": true, \"download_surveys_enabled\": true, \"survey_notifications_enabled\": true}"}]})");
  services.setSurveys(R"([{"survey_id": "S1", "survey_title": "Your visit", "survey_description": "Two questions",
    "survey_url": "https://surveys.example/s/S1", "project_id": "P", "length_of_interview": 2,
    "third_party_user_id": "", "priority": 1}])");
  services.setTriggers(R"({"refresh_distance_meters": 1000, "refresh_time_m": 240, "triggers": [
    {"id": "grocery", "lat": 41.93127, "lng": -87.69411, "radius_meters": 150, "min_dwell_s": 600,
     "at_location": true, "action": "notify+flush"},
    {"id": "elsewhere", "lat": 41.80, "lng": -87.60, "radius_meters": 150, "action": "notify"}]})");
  murro::testing::ScratchDir scratch;
  std::ofstream(scratch.file("deployment.json"))
      << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  scratch.write("trace.jsonl", R"(# twenty minutes at the grocery store
{"t": "2027-03-01T10:00:00Z", "type": "fix", "lat": 41.9312, "lon": -87.6941, "hacc": 5}
{"t": "2027-03-01T10:02:00Z", "type": "arrival", "lat": 41.93127, "lon": -87.69411, "arrival": "2027-03-01T10:00:00Z"}
{"t": "2027-03-01T10:20:00Z", "type": "departure", "lat": 41.93127, "lon": -87.69411, "arrival": "2027-03-01T10:00:00Z"}
)");
  const json report =
      runSim(
          scratch.path(),
          "--trace " + scratch.file("trace.jsonl") +
              " --start 2027-03-01T10:00:00Z --until 2027-03-01T18:00:00Z --tz UTC --tap-probability 0 --deployment " +
              scratch.file("deployment.json"))
          .report;
  ASSERT_FALSE(report.is_null());
  const json& g = report["geofences"];
  // The first visit downloads the triggers at its place and is matched
  // against them; the departure, after 1200 s of the 600 asked, again.
  EXPECT_GE(g["downloads"], 1);
  EXPECT_EQ(g["matches"], 2);
  EXPECT_EQ(g["flushes"], 2);
  EXPECT_EQ(g["notifies"], 2);
  EXPECT_EQ(g["survey_attempts_asked_for"], 2);
  ASSERT_EQ(g["triggers"].size(), 2u);
  EXPECT_EQ(g["triggers"][0]["matched"], 2);
  EXPECT_EQ(g["triggers"][1]["matched"], 0);
  // 120 s after each notify the scheduler looks for a survey: the first posts
  // it, the second finds it still shown and refreshes it.
  EXPECT_EQ(report["surveys"]["notifications"]["after_geofence_notify"], 2);
  EXPECT_EQ(report["surveys"]["notifications"]["sent"], 1);
  EXPECT_EQ(report["surveys"]["notifications"]["refreshed"], 1);

  const json notifies = json::parse(services.notifies());
  ASSERT_EQ(notifies.size(), 2u);
  EXPECT_EQ(notifies[0]["ids"], json::array({"grocery"}));
  EXPECT_EQ(notifies[1]["dwell_s"], 1200);

  auto inspected = runCommand(murro::testing::pellikSimPath() + " inspect --json --sandbox " + scratch.file("sandbox"));
  ASSERT_EQ(inspected.status, 0) << inspected.output;
  const json held = json::parse(inspected.output)["geofences"];
  EXPECT_EQ(held["triggers"].size(), 2u);
  EXPECT_EQ(held["settings"]["refreshTimeSeconds"], 14400.0);
}

TEST(SimulatorTest, AnSdkErrorIsStoredSentAsANoticeAndTakenByTheSink) {
  // The first configuration download is broken JSON: the SDK stores the
  // error and, once a good configuration asks for errors, sends it.
  murro::testing::DevServices services("{}", "", {"--garbage-configuration-once"});
  services.setConfiguration(R"({"id": 8, "is_sdk_active": true, "configuration_pull_interval": 3600,
    "error_uploading": {"interval": 7200, "level": "error", "url": ")" +
                            services.baseUrl() + R"(/v1/notices"}})");
  murro::testing::ScratchDir scratch;
  std::ofstream(scratch.file("deployment.json"))
      << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  const json report =
      runSim(scratch.path(), "--days 1 --start 2027-01-04T08:00:00Z --deployment " + scratch.file("deployment.json"))
          .report;
  ASSERT_FALSE(report.is_null());
  EXPECT_GE(report["error_notices"]["accepted"], 1);
  EXPECT_EQ(report["stored_errors"], 0) << "an accepted notice removes its record";
  const json notices = json::parse(services.notices());
  ASSERT_GE(notices.size(), 1u);
  EXPECT_NE(notices[0]["notice"]["error"]["message"].get<std::string>().find("initial config"), std::string::npos)
      << notices[0].dump();
  EXPECT_EQ(services.notices().find("fe234e3b"), std::string::npos);
}
