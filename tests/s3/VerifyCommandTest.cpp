// The host's end-to-end data check, run by `pellik-sim verify` against
// devservices and the real S3 gateway: it passes only when the bucket lists
// the object this check uploaded, and otherwise names the step that failed.
#include <gtest/gtest.h>

#include <fstream>

#include "DemoServices.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;

class VerifyCommandTest : public murro::testing::DemoServicesTest {};

TEST_F(VerifyCommandTest, TheCheckEndsInTheBucketsVerificationFolder) {
  auto result = runCommand(sim + " verify --sandbox " + dir + "/sandbox --deployment " + dir + "/deployment.json");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Successfully Uploaded Data: 1 object"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("/verification/events_raw/"), std::string::npos) << result.output;
  // The check's visit has no known start: its arrival must still be a date a
  // reader can parse, as the platform's distant past is.
  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  auto arrivals =
      runCommand("find " + dir + "/objects -name '*.gz' -exec zcat {} + | grep -o '\"arrival\":\"[^\"]*\"'");
  EXPECT_NE(arrivals.output.find("\"arrival\":\"0001-01-01 00:00:00 +0000\""), std::string::npos) << arrivals.output;
  // Again on the same install: only this check's object counts.
  auto again = runCommand(sim + " verify --sandbox " + dir + "/sandbox --deployment " + dir + "/deployment.json");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("Successfully Uploaded Data: 1 object"), std::string::npos) << again.output;
}

TEST_F(VerifyCommandTest, AStoreThatCannotBeReachedFailsAtTheUpload) {
  std::string deployment = murro::testing::slurp(dir + "/deployment.json");
  const std::string endpoint = murro::testing::gatewayEndpointOrEmpty();
  deployment.replace(deployment.find(endpoint), endpoint.size(), "http://127.0.0.1:1");
  std::ofstream(dir + "/dead.json") << deployment;
  auto result = runCommand(sim + " verify --sandbox " + dir + "/sandbox --deployment " + dir + "/dead.json");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("verification failed at the upload"), std::string::npos) << result.output;
}

TEST_F(VerifyCommandTest, WithoutTheConfigurationServiceItFailsAtTheConfiguration) {
  std::string deployment = murro::testing::slurp(dir + "/deployment.json");
  const std::string base = services.baseUrl();
  for (auto at = deployment.find(base); at != std::string::npos; at = deployment.find(base))
    deployment.replace(at, base.size(), "http://127.0.0.1:1");
  std::ofstream(dir + "/noservice.json") << deployment;
  auto result = runCommand(sim + " verify --sandbox " + dir + "/sandbox --deployment " + dir + "/noservice.json");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("verification failed at the configuration"), std::string::npos) << result.output;
}
