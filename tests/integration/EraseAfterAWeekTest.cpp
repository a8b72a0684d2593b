// A week of the sample trace through pellik-sim, with devservices naming home
// and work and the object store unreachable (so every event file stays on
// the device), then `murro-hostd --erase`: every file left in the sandbox is
// searched byte by byte for the user id, the home coordinates as the files
// wrote them and every event id, and the next start is a fresh install.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "murropellik/Tavlo.h"
#include "support/DevServices.h"
#include "support/EventIds.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every byte of every file below `directory`, with inflated copies of the
// gzip files, so a needle inside a compressed payload is found too.
std::vector<std::pair<std::string, std::string>> everyFile(const std::string& directory) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_directory()) continue;
    std::string bytes = readBytes(entry.path().string());
    if (bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b')
      if (auto inflated = murro::Zipper::gunzipMembers(bytes)) bytes += inflated.value();
    out.emplace_back(fs::relative(entry.path(), directory).string(), std::move(bytes));
  }
  return out;
}

std::string bigEndianBytes(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, bits >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xFF);
  return out;
}

class EraseAfterAWeekTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string deployment = services.deploymentJson(source + "/deploy/local.example.json");
    // Nothing listens on port 1: every upload fails and the files stay.
    const std::string storage = "http://127.0.0.1:7480";
    deployment.replace(deployment.find(storage), storage.size(), "http://127.0.0.1:1");
    std::ofstream(dir + "/deployment.json") << deployment;
  }

  json simulate(const std::string& days, const std::string& report) {
    auto run = runCommand(sim + " run --sandbox " + sandbox + " --trace " + source + "/traces/sample-week.gpx --days " +
                          days + " --deployment " + dir + "/deployment.json --report " + dir + "/" + report);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.status == 0 ? json::parse(readBytes(dir + "/" + report)) : json();
  }

  // The app id pellik-sim names in the sandbox's Info.plist, so the daemon
  // erases the same defaults file.
  std::string hostd(const std::string& flags) {
    auto run = runCommand(std::string(MURRO_BINARY_DIR) + "/bin/murro-hostd --sandbox " + sandbox + " --deployment " +
                          dir + "/deployment.json --app-id com.example.pelliksim " + flags);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
  }

  const std::string source = MURRO_SOURCE_DIR;
  const std::string sim = murro::testing::pellikSimPath();
  murro::testing::DevServices services{readBytes(source + "/deploy/demo-configuration.json")};
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  const std::string sandbox = dir + "/sandbox";
};

TEST_P(EraseAfterAWeekTest, NothingOfTheUserIsLeftAndTheNextStartIsAFreshInstall) {
  const bool optedOut = GetParam();
  const json week = simulate("7", "week.json");
  ASSERT_FALSE(week.is_null());
  const std::string userId = week["user_id"];
  ASSERT_TRUE(week["places"].contains("home")) << week["places"].dump();
  const double homeLatitude = week["places"]["home"]["latitude"];
  const double homeLongitude = week["places"]["home"]["longitude"];
  // Fixes near home as the event files write them: four decimals of the
  // home's coordinates (about ten metres) begin many of them.
  char latitudeText[32], longitudeText[32];
  std::snprintf(latitudeText, sizeof latitudeText, "%.4f", homeLatitude);
  std::snprintf(longitudeText, sizeof longitudeText, "%.4f", homeLongitude);
  const auto written = murro::testing::eventIdsBelow(sandbox + "/Documents/logs");
  const std::set<std::string> eventIds(written.begin(), written.end());
  ASSERT_GT(eventIds.size(), 1000u);

  std::vector<std::pair<std::string, std::string>> needles{{"user id", userId},
                                                           {"home latitude", latitudeText},
                                                           {"home longitude", longitudeText},
                                                           {"home latitude, binary", bigEndianBytes(homeLatitude)},
                                                           {"home longitude, binary", bigEndianBytes(homeLongitude)}};
  // Each needle is there before the erase, or finding none after proves nothing.
  const auto before = everyFile(sandbox);
  for (const auto& [what, needle] : needles) {
    bool found = false;
    for (const auto& [file, bytes] : before) found = found || bytes.find(needle) != std::string::npos;
    EXPECT_TRUE(found) << what << " is not in the sandbox before the erase";
  }
  for (const auto& id : eventIds) needles.emplace_back("event id", "\"" + id + "\"");

  if (optedOut) {
    // The user opts out through the daemon's host, as an app's settings screen would.
    murro::testing::SandboxOptions options;
    options.writeInfoPlist = false;
    options.directory = sandbox;
    murro::testing::TestSandbox host(options);
    murro::Tavlo::userOptOut();
  }
  const std::string said = hostd("--erase");
  EXPECT_NE(said.find("erased the user's data in " + sandbox), std::string::npos) << said;

  std::set<std::string> left;
  for (const auto& [file, bytes] : everyFile(sandbox)) {
    left.insert(file);
    for (const auto& [what, needle] : needles)
      EXPECT_EQ(bytes.find(needle), std::string::npos) << what << " " << needle << " left in " << file;
  }
  // The host's bundle info, the opt-out's defaults file and the simulator's own clock.
  // The sandbox lock holds only the pid of the process that had the sandbox.
  EXPECT_EQ(left, (std::set<std::string>{"Info.plist", "Library/.tavlo.lock",
                                         "Library/Preferences/com.example.pelliksim.plist", ".pellik-sim/state.json"}));

  const json next = simulate("1", "next.json");
  ASSERT_FALSE(next.is_null());
  if (optedOut) {
    EXPECT_EQ(next["start_code"], 3);
    EXPECT_EQ(next["user_id"], "");
  } else {
    EXPECT_EQ(next["start_code"], 0);
    EXPECT_TRUE(next["first_start"].get<bool>());
    EXPECT_EQ(next["user_id"].get<std::string>().size(), 36u);
    EXPECT_NE(next["user_id"], userId);
  }
}

INSTANTIATE_TEST_SUITE_P(Users, EraseAfterAWeekTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OptedOut" : "Participating";
                         });

}  // namespace
