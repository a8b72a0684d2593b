#pragma once
// What the tests against the real S3 gateway share: devservices serving the
// demo's configuration, and the example deployment pointed at it and at the
// gateway that the s3_gateway ctest fixture started, written into a scratch
// directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace murro::testing {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string gatewayEndpointOrEmpty() {
  std::ifstream in(std::string(MURRO_S3_GATEWAY_DIR) + "/endpoint");
  std::string endpoint;
  std::getline(in, endpoint);
  return endpoint;
}

class DemoServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string endpoint = gatewayEndpointOrEmpty();
    ASSERT_FALSE(endpoint.empty()) << "the s3_gateway fixture starts the gateway";
    std::string deployment = services.deploymentJson(source + "/deploy/local.example.json");
    const std::string exampleStorage = "http://127.0.0.1:7480";
    deployment.replace(deployment.find(exampleStorage), exampleStorage.size(), endpoint);
    std::ofstream(dir + "/deployment.json") << deployment;
  }

  const std::string source = MURRO_SOURCE_DIR;
  const std::string sim = murro::testing::pellikSimPath();
  DevServices services{slurp(source + "/deploy/demo-configuration.json")};
  ScratchDir scratch;
  const std::string dir = scratch.path();
};

}  // namespace murro::testing
