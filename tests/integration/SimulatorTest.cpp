// pellik-sim as the demo runs it: a deployment pointing at devservices, a
// simulated day, and a report that says what the SDK asked of the service.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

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

  const std::string sim = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";
  auto result = runCommand(sim + " run --sandbox " + dir + "/sandbox --days 1 --deployment " + dir +
                           "/deployment.json --report " + dir + "/report.json");
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(dir + "/report.json");
  json report = json::parse(in);
  // The first pull comes at the default two hours; the document then asks for hourly pulls.
  EXPECT_EQ(report["configuration"]["device_info_requests"], 1);
  EXPECT_GE(report["configuration"]["pulls"], 22);
  EXPECT_LE(report["configuration"]["pulls"], 23);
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
  const std::string sim = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";
  auto result = runCommand(sim + " run --sandbox " + dir + "/sandbox --deployment " + dir + "/deployment.json");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("--deployment"), std::string::npos) << result.output;
}
