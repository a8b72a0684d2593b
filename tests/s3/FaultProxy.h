#pragma once
// scripts/fault-proxy in front of the shared S3 gateway, for the tests that
// need the store's answers to fail, be cut or be lost.
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "S3UploadFixture.h"

namespace murro::testing {

inline std::string gatewayEndpoint() { return endpointIn(MURRO_S3_GATEWAY_DIR); }

// One proxy, started in `dir` and stopped (by its PID) with this object.
class FaultProxy {
 public:
  FaultProxy(std::string dir, const std::string& options) : dir_(std::move(dir)) {
    auto r = runCommand(script() + " start --dir '" + dir_ + "' --upstream " + gatewayEndpoint() + " " + options);
    if (r.status != 0) throw std::runtime_error("fault-proxy did not start: " + r.output);
    endpoint = endpointIn(dir_);
    if (r.output.find(endpoint) == std::string::npos) throw std::runtime_error("start did not print " + endpoint);
  }
  ~FaultProxy() { runCommand(script() + " stop --dir '" + dir_ + "'"); }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // The proxy's counts: method -> answer ("204", "injected-500", "cut", ...) -> requests.
  std::map<std::string, std::map<std::string, int>> counts() const {
    std::ifstream in(dir_ + "/stats.json");
    return nlohmann::json::parse(in).at("requests").get<std::map<std::string, std::map<std::string, int>>>();
  }

  void set(const std::string& options) {
    auto r = runCommand(script() + " set --dir '" + dir_ + "' " + options);
    if (r.status != 0) throw std::runtime_error("fault-proxy set failed: " + r.output);
  }

  std::string endpoint;

 private:
  static std::string script() { return std::string(MURRO_SOURCE_DIR) + "/scripts/fault-proxy"; }
  std::string dir_;
};

}  // namespace murro::testing
