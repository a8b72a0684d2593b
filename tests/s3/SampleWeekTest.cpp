// The main job end to end: the bundled sample week replayed by pellik-sim
// against devservices and the real S3 gateway, then the bucket read back
// with ordinary signed GETs. Every location event the SDK recorded must be
// in the bucket, and the report page must render from what came back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gatewayEndpoint() {
  std::ifstream in(std::string(MURRO_S3_GATEWAY_DIR) + "/endpoint");
  std::string endpoint;
  std::getline(in, endpoint);
  return endpoint;
}

}  // namespace

TEST(SampleWeekTest, EveryRecordedLocationEventReachesTheBucket) {
  const std::string endpoint = gatewayEndpoint();
  ASSERT_FALSE(endpoint.empty()) << "the s3_gateway fixture starts the gateway";
  const std::string source = MURRO_SOURCE_DIR;
  murro::testing::DevServices services(slurp(source + "/deploy/demo-configuration.json"));
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  std::string deployment = services.deploymentJson(source + "/deploy/local.example.json");
  const std::string exampleStorage = "http://127.0.0.1:7480";
  deployment.replace(deployment.find(exampleStorage), exampleStorage.size(), endpoint);
  std::ofstream(dir + "/deployment.json") << deployment;

  const std::string sim = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";
  auto run = runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + source +
                        "/traces/sample-week.gpx --days 7 --deployment " + dir + "/deployment.json --report " + dir +
                        "/summary.json");
  ASSERT_EQ(run.status, 0) << run.output;
  const json summary = json::parse(slurp(dir + "/summary.json"));

  // The week as the generator laid it out: 28 stays, each with a pull.
  EXPECT_GE(summary["visits"]["arrivals"].get<int>(), 26);
  EXPECT_GE(summary["pulls"].get<int>(), 26);
  const long locations = summary["location_events"].get<long>();
  EXPECT_GT(locations, 1000);
  EXPECT_TRUE(summary["places"].contains("home")) << summary["places"].dump();
  EXPECT_GT(summary["rollover"]["files_compressed"].get<int>(), 0);
  EXPECT_EQ(summary["rollover"]["compressions_failed"], 0);
  EXPECT_GT(summary["uploads"].get<int>(), 0);
  // Progress went to stdout as plain lines, one per simulated day.
  EXPECT_NE(run.output.find("day 7 of 7"), std::string::npos) << run.output;

  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  const json listing = json::parse(bucket.output.substr(bucket.output.find('{')));
  const std::string userId = summary["user_id"].get<std::string>();
  long inBucket = 0;
  int ours = 0;
  for (const auto& object : listing["list"]) {
    if (object["key"].get<std::string>().find(userId) == std::string::npos) continue;  // other tests' uploads
    ++ours;
    EXPECT_FALSE(object.contains("error")) << object.dump();
    inBucket += object["by_type"].value("Location", 0L);
  }
  EXPECT_GT(ours, 0);
  // Everything recorded went out except what the last, still-open file holds.
  const long stillOpen = summary["event_files"]["lines_in_plain_files"].get<long>();
  EXPECT_GE(inBucket, locations - stillOpen);
  EXPECT_LE(inBucket, locations);
  const json objects = summary["s3_objects"];
  ASSERT_TRUE(objects.is_array()) << objects.dump();
  EXPECT_GE(objects.size(), static_cast<std::size_t>(ours));

  auto page = runCommand(sim + " report --summary " + dir + "/summary.json --objects " + dir + "/objects --trace " +
                         source + "/traces/sample-week.gpx --out " + dir + "/report.html");
  ASSERT_EQ(page.status, 0) << page.output;
  EXPECT_NE(slurp(dir + "/report.html").find("class=\"bucket-point"), std::string::npos);
}
