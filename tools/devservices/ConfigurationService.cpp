#include "ConfigurationService.h"

#include "ServiceSupport.h"

namespace devservices {

void ConfigurationService::registerRoutes(httplib::Server& server) {
  // A configuration cut short in the middle of a literal, once, for the SDK's
  // handling of a download it cannot parse; then the document again.
  server.Post("/__configuration/garbage", [this](const httplib::Request&, httplib::Response& res) {
    garbage_ = true;
    res.status = 204;
  });
  server.Get("/ios_configuration", [this](const httplib::Request&, httplib::Response& res) {
    if (garbage_.exchange(false)) {
      res.set_content("{\"id\": 7, \"is_sdk_active\": tru", "application/json");
      return;
    }
    if (configPath_.empty()) {
      res.status = 404;
      res.set_content("no configuration file given (--config)\n", "text/plain");
      return;
    }
    auto document = readFile(configPath_);
    if (!document) {
      res.status = 500;
      res.set_content("cannot read the configuration file\n", "text/plain");
      return;
    }
    res.set_content(*document, "application/json");
  });
}

}  // namespace devservices
