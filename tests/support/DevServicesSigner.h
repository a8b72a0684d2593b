#pragma once
// Tokens as the SDK signs them, with the example deployment's key (the one
// tools/devservices verifies with), issued by this machine's real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/DeploymentSettings.h"
#include "net/JWTClaims.h"
#include "net/JWTHelper.h"

namespace murro::testing {

struct DevServicesSigner {
  static constexpr const char* kUser = "3F2B7C1E-USER";

  DevServicesSigner() {
    auto loaded = DeploymentSettings::load(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
    EXPECT_TRUE(loaded.ok());
    deployment = loaded.value();
  }
  std::string token(const std::string& user, std::vector<std::uint32_t> keyMaterial = {}) const {
    if (keyMaterial.empty()) keyMaterial = deployment.jwtKeyMaterial;
    JWTClaims claims;
    claims.app_id = "com.example.host";
    claims.user_id = user;
    JWTHelper helper(keyMaterial, deployment.jwtAccessId, [] {
      return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    });
    return *helper.buildJWT(claims);
  }
  // The query of a signed request by kUser, with `rest` after it.
  std::string signedQuery(const std::string& rest) const {
    return "?user_id=" + std::string(kUser) + "&app_id=com.example.host&access_id=" + deployment.jwtAccessId +
           "&jwt=" + token(kUser) + rest;
  }
  DeploymentSettings deployment;
};

}  // namespace murro::testing
