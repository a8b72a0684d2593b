// What the host persists must survive the process: each step below is a
// separate app process on the real platform, and the stored defaults file is
// read back by Python's plistlib, a reader we did not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;

namespace {

class HostRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    murro::PlistDict info{{"CFBundleIdentifier", "com.example.restart"}, {"CFBundleShortVersionString", "3.0"}};
    murro::testing::TestSandbox::writePlist(sandbox_ + "/Info.plist", murro::PlistValue(info));
  }

  json host(const std::string& actions) {
    auto result = runCommand(std::string(MURRO_HOST_APP) + " " + sandbox_ + " " + actions + " 2>/dev/null");
    EXPECT_EQ(result.status, 0) << result.output;
    auto start = result.output.rfind("\n{");
    std::string line = start == std::string::npos ? result.output : result.output.substr(start + 1);
    auto parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << result.output;
    return parsed;
  }

  json storedDefaults() {
    const std::string script =
        "import plistlib, json, sys, datetime\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "assert open(sys.argv[1], 'rb').read(8) == b'bplist00'\n"
        "print(json.dumps({k: (v if isinstance(v, (str, int, bool, float)) else type(v).__name__)"
        " for k, v in d.items()}))\n";
    auto result = runCommand("/usr/bin/python3 -c \"" + script + "\" " + sandbox_ +
                             "/Library/Preferences/com.example.restart.plist");
    EXPECT_EQ(result.status, 0) << result.output;
    return json::parse(result.output, nullptr, false);
  }

  murro::testing::ScratchDir scratch_;
  const std::string sandbox_ = scratch_.path();
};

}  // namespace

TEST_F(HostRestartTest, UserIdAndStartedFlagSurviveAndRestoreResumes) {
  json first = host("start");
  EXPECT_EQ(first["codes"], json::array({0}));
  const std::string userId = first["user_id"];
  EXPECT_EQ(userId.size(), 36u);

  json second = host("restore");
  EXPECT_EQ(second["codes"], json::array({0}));
  EXPECT_EQ(second["user_id"], userId);
  EXPECT_EQ(second["sdk_started"], true);

  json stored = storedDefaults();
  EXPECT_EQ(stored["tavlo:userId"], userId);
  EXPECT_EQ(stored["sdkStarted"], true);
}

TEST_F(HostRestartTest, OptOutHoldsAcrossProcessesUntilOptIn) {
  host("start optout");
  json refused = host("restore start");
  EXPECT_EQ(refused["codes"], json::array({3, 3}));
  EXPECT_EQ(refused["opted_out"], true);
  EXPECT_EQ(refused["sdk_started"], false);

  json back = host("optin");
  EXPECT_EQ(back["opted_out"], false);
  EXPECT_EQ(back["sdk_started"], true);
  EXPECT_EQ(host("")["sdk_started"], true);
  EXPECT_EQ(storedDefaults()["permanentlyStopped"], false);
}

TEST_F(HostRestartTest, ThirdPartyIdAndSurveySwitchPersist) {
  const std::string ok(128, 'k');
  host("third-party=" + ok + " surveys-off");
  json next = host("third-party=" + std::string(129, 'x'));
  EXPECT_EQ(next["codes"], json::array({"ThirdPartyUserIdExceedsMaxLength"}));
  EXPECT_EQ(next["third_party_id"], ok);
  EXPECT_EQ(next["surveys_enabled"], false);
  json stored = storedDefaults();
  EXPECT_EQ(stored["tavlo:thirdPartyUserId"], ok);
  EXPECT_EQ(stored["tavlo:is_surveying_enabled"], false);
}

TEST_F(HostRestartTest, TheSimulatorResumesTheSameInstallOnASecondRun) {
  const std::string sim = murro::testing::pellikSimPath();
  const std::string report1 = sandbox_ + "/r1.json", report2 = sandbox_ + "/r2.json";
  auto run1 =
      runCommand(sim + " run --sandbox " + sandbox_ + "/sim --days 2 --start 2027-03-01T06:00:00Z --report " + report1);
  ASSERT_EQ(run1.status, 0) << run1.output;
  auto run2 = runCommand(sim + " run --sandbox " + sandbox_ + "/sim --days 1 --report " + report2);
  ASSERT_EQ(run2.status, 0) << run2.output;
  auto read = [](const std::string& path) {
    auto r = runCommand("cat " + path);
    return json::parse(r.output);
  };
  json a = read(report1), b = read(report2);
  EXPECT_EQ(a["start_code"], 0);
  EXPECT_EQ(a["first_start"], true);
  EXPECT_EQ(b["first_start"], false);
  EXPECT_EQ(b["run"], 2);
  EXPECT_EQ(a["user_id"], b["user_id"]);
  EXPECT_NE(a["session_id"], b["session_id"]);
  EXPECT_EQ(a["simulated_span"]["end"], "2027-03-03T06:00:00Z");
  EXPECT_EQ(b["simulated_span"]["start"], "2027-03-03T06:00:00Z");
  EXPECT_EQ(b["simulated_span"]["end"], "2027-03-04T06:00:00Z");
}

TEST_F(HostRestartTest, TheSimulatorRejectsABadStartClearly) {
  const std::string sim = murro::testing::pellikSimPath();
  auto result = runCommand(sim + " run --sandbox " + sandbox_ + "/sim --start yesterday");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("--start must look like"), std::string::npos) << result.output;
}

// Copies of the defaults and of the configuration that a killed app process
// was writing hold ids and wrapped keys; the next launch removes them.
TEST_F(HostRestartTest, ALaunchRemovesTheCopiesAKilledProcessWasWriting) {
  host("start");
  const std::string left[] = {sandbox_ + "/Library/Preferences/com.example.restart.plist.tmp-999999999-1",
                              sandbox_ + "/Library/tavlo_config.plist.tmp-999999999-7"};
  for (const auto& path : left) {
    std::ofstream(path) << "a_key s_key";
    // Else the check below would pass on a copy that was never there.
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
  host("restore");
  for (const auto& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

// A process that exits shuts the SDK down rather than stopping it: it ends
// with every recorded line in a file (plain or compressed), no compression
// half written, and the SDK still started, so the next launch restores.
TEST_F(HostRestartTest, AShutdownKeepsEveryLineAndTheNextLaunchRestores) {
  constexpr int kEvents = 5000;  // about five megabytes: several rollovers under way at the shutdown
  const json exiting = host("start record=" + std::to_string(kEvents) + " shutdown=60000 start restore");
  ASSERT_EQ(exiting["codes"], json::parse("[0, true, 1, 1]")) << exiting.dump();
  EXPECT_TRUE(exiting["sdk_started"]);
  EXPECT_FALSE(exiting["running"]) << "nothing starts after a shutdown";

  // Read back by Python: every file of the event directory, gzip or plain;
  // each numbered line once, and no temporary file.
  const std::string script = R"PY(
import gzip, json, os, sys
logs = os.path.join(sys.argv[1], "Documents", "logs")
seen, temporary = [], []
for name in sorted(os.listdir(logs)):
    path = os.path.join(logs, name)
    if ".tmp-" in name:
        temporary.append(name)
        continue
    opener = gzip.open if name.startswith("edz_") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.strip():
                details = json.loads(line).get("details", {})
                if "host_event" in details:
                    seen.append(details["host_event"])
print(json.dumps({"seen": sorted(seen), "temporary": temporary,
                  "compressed": sum(n.startswith("edz_") for n in os.listdir(logs))}))
)PY";
  std::ofstream(scratch_.path() + "/read.py") << script;
  const std::string logsOwner = sandbox_;
  auto read = runCommand("/usr/bin/python3 " + scratch_.path() + "/read.py " + logsOwner);
  ASSERT_EQ(read.status, 0) << read.output;
  const json files = json::parse(read.output);
  EXPECT_EQ(files["temporary"], json::array());
  EXPECT_GE(files["compressed"].get<int>(), 3) << "the rolled files were compressed before the exit";
  json expected = json::array();
  for (int n = 0; n < kEvents; ++n) expected.push_back(n);
  EXPECT_EQ(files["seen"], expected);

  const json next = host("restore");
  EXPECT_EQ(next["codes"], json::parse("[0]"));
  EXPECT_TRUE(next["sdk_started"]);
  EXPECT_TRUE(next["running"]) << "the next launch restores";
}
