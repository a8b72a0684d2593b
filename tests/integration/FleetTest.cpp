// `pellik-sim fleet` without services: every user its own process, faults
// switched at their hours, and the reconciliation reading what the users'
// SDKs really wrote into their sandboxes. With nothing uploaded, every event
// an SDK numbered must still be waiting, so "lost" is exactly zero.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/HeadlessBrowser.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace fs = std::filesystem;
using murro::testing::runCommand;
using nlohmann::json;

namespace {

const std::string sim = murro::testing::pellikSimPath();

std::string fleetFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FleetTest, EveryNumberedEventIsFoundAndTheFaultsAreSwitchedAtTheirHours) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  // The fault command notes each switch, as a script driving real services would act on it.
  std::ofstream(dir + "/switch") << "#!/bin/sh\necho \"$1 $2\" >> " << dir << "/switches\n";
  fs::permissions(dir + "/switch", fs::perms::owner_all);
  auto ran = runCommand(sim + " fleet --users 3 --days 2 --jobs 2 --seed 5 --out " + dir +
                        "/fleet --fault gateway:20-30 --fault osd:26-40 --fault-command " + dir + "/switch");
  ASSERT_EQ(ran.status, 0) << ran.output;
  const json fleet = json::parse(fleetFileText(dir + "/fleet/fleet.json"));
  const json& total = fleet["total"];
  EXPECT_GT(total["recorded"].get<long>(), 1000);
  EXPECT_GT(total["location_recorded"].get<long>(), 500);
  EXPECT_EQ(total["waiting"], total["recorded"]);
  EXPECT_EQ(total["in_bucket"], 0);
  EXPECT_EQ(total["lost"], 0);
  EXPECT_EQ(total["missing"], total["numbered_elsewhere"]) << "only personalized-place records left the files";
  ASSERT_EQ(fleet["per_user"].size(), 3u);
  std::set<std::string> metros;
  for (const auto& user : fleet["per_user"]) {
    EXPECT_EQ(user["sessions"], 5) << "the run cut at hours 20, 26, 30 and 40";
    EXPECT_GT(user["peak_rss_mb"].get<double>(), 0);
    metros.insert(user["metro"].get<std::string>());
  }
  EXPECT_EQ(metros.size(), 3u) << "a population across cities";
  EXPECT_EQ(fleetFileText(dir + "/switches"), "gateway down\nosd down\ngateway up\nosd up\n");

  // The same seed gives the same people.
  ASSERT_EQ(runCommand(sim + " fleet --users 1 --days 1 --seed 5 --out " + dir + "/again").status, 0);
  const json again = json::parse(fleetFileText(dir + "/again/fleet.json"));
  EXPECT_EQ(again["per_user"][0]["home"], fleet["per_user"][0]["home"]);

  auto dom = murro::testing::headlessDom(dir, dir + "/fleet/fleet.html");
  ASSERT_EQ(dom.status, 0) << dom.output;
  EXPECT_NE(dom.output.find("id=\"per-user\""), std::string::npos) << dom.output.substr(0, 2000);
  EXPECT_NE(dom.output.find("<b id=\"lost\">0</b>"), std::string::npos);
  EXPECT_EQ(dom.output.find("class=\"lost\""), std::string::npos) << "no user row is marked as losing events";
}

// The small fleet of the real road: devservices and a Ceph cluster of three
// OSDs behind the S3 gateway, the gateway stopped for six simulated hours and
// an OSD killed (its memory lost) and started again while the users upload.
// Every event numbered must be in the bucket or still waiting: none lost.
TEST(FleetTest, ThroughAGatewayOutageAndAnOsdRestartNothingIsLost) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  auto ran = runCommand("MURRO_FLEET_BIN_DIR=" + std::string(MURRO_BINARY_DIR) + "/bin " + MURRO_SOURCE_DIR +
                        "/scripts/fleet --users 3 --days 2 --seed 3 --out " + dir +
                        "/fleet --gateway-down 20-26 --osd-down 30-34");
  ASSERT_EQ(ran.status, 0) << ran.output;
  const json fleet = json::parse(fleetFileText(dir + "/fleet/fleet.json"));
  const json& total = fleet["total"];
  EXPECT_EQ(total["lost"], 0) << total.dump();
  EXPECT_GT(total["in_bucket"].get<long>(), total["recorded"].get<long>() / 2) << total.dump();
  EXPECT_EQ(total["in_bucket"].get<long>() + total["waiting"].get<long>(), total["recorded"].get<long>())
      << total.dump();
  EXPECT_EQ(fleet["bucket"]["events_of_other_sessions"], 0);
  EXPECT_EQ(fleet["faults"].size(), 4u);
  for (const auto& fault : fleet["faults"]) EXPECT_TRUE(fault["ok"].get<bool>()) << fault.dump();
  EXPECT_GT(fleet["requests"]["payloads"]["accepted"].get<long>(), 0);
  // The data team's tables came from the same objects, each event once:
  // the copies a lost answer left behind are the reconciliation's duplicates.
  long perUser = 0;
  for (const auto& row : fleet["query"]["per_user"]) perUser += row["events"].get<long>();
  const long copies = fleet["query"]["duplicates"]["copies"].get<long>();
  EXPECT_EQ(perUser + copies, fleet["bucket"]["events"].get<long>());
  EXPECT_EQ(copies, total["duplicates"].get<long>());
  const std::string page = fleetFileText(dir + "/fleet/fleet.html");
  EXPECT_NE(page.find("id=\"per-zip\""), std::string::npos) << "the query's tables are on the page";
  long accepted = 0;
  for (const auto& user : fleet["per_user"]) accepted += user["uploads_accepted"].get<long>();
  EXPECT_EQ(accepted, fleet["requests"]["payloads"]["accepted"].get<long>());
  EXPECT_FALSE(fs::exists(dir + "/fleet/services/gateway/pids")) << "the cluster was stopped";
}

// A trace from any date is moved by whole weeks into the coming week, so it
// is replayed (and a real store would take its uploads).
TEST(FleetTest, ADirectoryOfTracesIsReplayedInTheComingWeek) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  auto ran = runCommand(sim + " fleet --users 2 --days 1 --traces " + MURRO_SOURCE_DIR + "/traces --out " + dir);
  ASSERT_EQ(ran.status, 0) << ran.output;
  const json fleet = json::parse(fleetFileText(dir + "/fleet.json"));
  EXPECT_GT(fleet["total"]["location_recorded"].get<long>(), 100) << "the sample week was replayed";
  EXPECT_EQ(fleet["total"]["lost"], 0);
  // Replayed from a midnight in the coming week, whatever the trace's year.
  const std::string start = fleet["start"].get<std::string>();
  EXPECT_EQ(start.substr(10), "T00:00:00Z") << start;
}

// Ctrl-C stops every user's process, not just the fleet, and leaves the
// sandboxes where they were.
TEST(FleetTest, AnInterruptStopsEveryUserAndKeepsTheSandboxes) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  // Interrupted once a user runs (its sandbox is there), so the fleet's own
  // handler answers; an unhandled SIGINT would end it with 130 as well.
  const std::string sandbox = dir + "/fleet/users/user-001/sandbox/Documents";
  auto ran = runCommand("(" + sim + " fleet --users 4 --days 7 --jobs 2 --traces " + MURRO_SOURCE_DIR +
                        "/traces --out " + dir + "/fleet & pid=$!; i=0; while [ ! -d '" + sandbox +
                        "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done; kill -INT $pid; wait $pid; "
                        "echo rc=$?)");
  EXPECT_NE(ran.output.find("rc=130"), std::string::npos) << ran.output;
  EXPECT_NE(
      ran.output.find("pellik-sim fleet: interrupted; every user stopped, the sandboxes are as they were left in " +
                      dir + "/fleet/users"),
      std::string::npos)
      << ran.output;
  EXPECT_TRUE(fs::exists(dir + "/fleet/users/user-001/sandbox/Documents")) << "the sandboxes stay";
  EXPECT_FALSE(fs::exists(dir + "/fleet/fleet.json")) << "no report of a run cut short";
  // "[/]" keeps the pattern from matching the shell that runs pgrep.
  const auto left = runCommand("pgrep -f -- '" + dir + "[/]fleet/users' || true");
  EXPECT_EQ(left.output, "") << "a user's process outlived the fleet";
}

TEST(FleetTest, AbsurdOptionsAreRefusedBeforeAnythingRuns) {
  murro::testing::ScratchDir scratch;
  const std::string out = " --out " + scratch.path() + "/fleet";
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--users 0", "--users must be"},
      {"--days 0", "--users must be"},
      {"--jobs 0", "--users must be"},
      {"--fault gateway:30-20 --fault-command /bin/true", "must end after it starts"},
      {"--fault gateway:x-2 --fault-command /bin/true", "must be numbers"},
      {"--fault disk:1-2 --fault-command /bin/true", "fault kind must be"},
      {"--fault gateway:1-2", "need --fault-command"},
      {"--days 1 --fault gateway:10-30 --fault-command /bin/true", "after the run's"},
  };
  for (const auto& c : cases) {
    auto ran = runCommand(sim + " fleet " + c.args + out);
    EXPECT_EQ(ran.status, 2) << c.args << ": " << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << c.args << ": " << ran.output;
  }
  EXPECT_FALSE(fs::exists(scratch.path() + "/fleet/users/user-001")) << "nothing ran";
}

}  // namespace
