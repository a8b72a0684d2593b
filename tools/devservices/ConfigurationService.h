#pragma once
// GET /ios_configuration: the configuration document of --config, read
// afresh for every request so that a test can change it live.
#include <httplib.h>

#include <atomic>
#include <string>

namespace devservices {

class ConfigurationService {
 public:
  ConfigurationService(std::string configPath, bool garbageOnce)
      : configPath_(std::move(configPath)), garbage_(garbageOnce) {}
  void registerRoutes(httplib::Server& server);

 private:
  const std::string configPath_;
  std::atomic<bool> garbage_;
};

}  // namespace devservices
