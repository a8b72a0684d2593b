#pragma once
// For tests of components that reach the outside services without the local
// stand-ins running: the example deployment's addresses and key, and a token
// helper whose tokens need no key.
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/DeploymentSettings.h"
#include "net/JWTHelper.h"

namespace murro::testing {

// Installs the repository's example deployment (services on loopback) while
// it lives, and leaves none installed after.
class ScopedExampleDeployment {
 public:
  ScopedExampleDeployment() {
    std::ifstream in(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
    auto parsed = DeploymentSettings::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!parsed) throw std::runtime_error(parsed.error());
    installDeployment(std::make_shared<const DeploymentSettings>(std::move(parsed).value()));
  }
  ~ScopedExampleDeployment() { installDeployment(nullptr); }
  ScopedExampleDeployment(const ScopedExampleDeployment&) = delete;
  ScopedExampleDeployment& operator=(const ScopedExampleDeployment&) = delete;
};

// Signs nothing: every token is the same text.
struct FixedToken final : IJWTHelper {
  std::string id = "access-1";
  const std::string& accessId() const override { return id; }
  std::optional<std::string> buildJWT(const JWTClaims&) override { return "token"; }
};

}  // namespace murro::testing
