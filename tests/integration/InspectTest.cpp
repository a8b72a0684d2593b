// `pellik-sim inspect` on a sandbox the simulator used: a host developer's
// first look must show the held configuration without its keys, the ids, the
// alarms with their next firing and the event files, and must not change the
// sandbox it looks at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::map<std::string, fs::file_time_type> modificationTimes(const std::string& dir) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Every reader of a WAL-mode database maps its shared-memory index; that
    // file holds no data and is rebuilt from the log.
    if (!entry.is_regular_file() || entry.path().string().ends_with("-shm")) continue;
    times[entry.path().string()] = entry.last_write_time();
  }
  return times;
}

}  // namespace

TEST(InspectTest, ShowsWhatTheSdkHoldsWithSecretsRedactedAndChangesNothing) {
  const std::string secret = "s3cr3t-object-storage-key-0123456789";
  murro::testing::DevServices services(R"({"id": 9, "is_sdk_active": true, "configuration_pull_interval": 3600,
      "security": {"a_key": "AKIDEXAMPLE000", "s_key": ")" +
                                       secret + R"("}})");
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  std::ofstream(dir + "/deployment.json")
      << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  const std::string sim = murro::testing::pellikSimPath();
  auto run = runCommand(sim + " run --sandbox " + dir + "/sandbox --days 1 --deployment " + dir +
                        "/deployment.json --report " + dir + "/report.json");
  ASSERT_EQ(run.status, 0) << run.output;

  const auto before = modificationTimes(dir + "/sandbox");
  auto text = runCommand(sim + " inspect --sandbox " + dir + "/sandbox");
  ASSERT_EQ(text.status, 0) << text.output;
  EXPECT_EQ(text.output.find(secret), std::string::npos) << text.output;
  for (const char* heading : {"== Held configuration", "== Alarms ==", "== Event files ==", "== Stored visits =="})
    EXPECT_NE(text.output.find(heading), std::string::npos) << heading;

  auto asJson = runCommand(sim + " inspect --json --sandbox " + dir + "/sandbox");
  ASSERT_EQ(asJson.status, 0) << asJson.output;
  EXPECT_EQ(asJson.output.find(secret), std::string::npos);
  const json inspection = json::parse(asJson.output.substr(asJson.output.find('{')));
  EXPECT_EQ(inspection["configuration"]["id"], 9);
  EXPECT_TRUE(inspection["flags_and_ids"]["tavlo:userId"].is_string());
  EXPECT_EQ(inspection["flags_and_ids"]["sdkStarted"], true);
  const json& alarm = inspection["alarms"]["tavlo:configuration:alarm"];
  EXPECT_EQ(alarm["interval_seconds"], 3600.0);
  EXPECT_TRUE(alarm["next_firing"].is_string()) << alarm.dump();
  EXPECT_EQ(inspection["event_files"]["by_kind"]["vedf"], 1);

  EXPECT_EQ(modificationTimes(dir + "/sandbox"), before) << "inspect must only read";

  // A Linux host names its app through the API and keeps no Info.plist: its
  // ids are still found, by the one defaults file or by --app-id.
  const std::string userId = inspection["flags_and_ids"]["tavlo:userId"];
  const std::string appId = inspection["app_id"];
  std::filesystem::remove(dir + "/sandbox/Info.plist");
  for (const std::string& extra : {std::string(), " --app-id " + appId}) {
    auto answer = runCommand(sim + " inspect --json --sandbox " + dir + "/sandbox" + extra);
    ASSERT_EQ(answer.status, 0) << answer.output;
    const json found = json::parse(answer.output.substr(answer.output.find('{')));
    EXPECT_EQ(found["flags_and_ids"]["tavlo:userId"], userId) << extra;
  }
}

TEST(InspectTest, AnEmptyDirectoryIsDescribedNotFatal) {
  murro::testing::ScratchDir scratch;
  const std::string sim = murro::testing::pellikSimPath();
  auto result = runCommand(sim + " inspect --sandbox " + scratch.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Info.plist"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("none downloaded yet"), std::string::npos) << result.output;
}
