#pragma once
// Faults injected for tests: what the next requests to a path meet instead
// of the service behind it (a status, a delay, a dropped connection), set up
// and cleared through /__faults.
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ServiceSupport.h"

namespace devservices {

class FaultsService {
 public:
  void registerRoutes(httplib::Server& server);
  // The port the server listens on, which tells a request's connection from
  // others when a fault drops it. Set before the first request.
  void setLocalPort(int port) { port_ = port; }
  // Runs before routing: a request meeting a fault is answered (or dropped)
  // here, or rerouted to the fault's own answer when its body is still unread.
  // /__ paths are never faulted.
  httplib::Server::HandlerResponse intercept(const httplib::Request& req, httplib::Response& res);

 private:
  struct Fault {
    std::string path;
    int status = 0;
    int delayMs = 0;
    bool drop = false;
    std::optional<int> count;  // requests left; none: until cleared
  };

  // Adds the fault a JSON object describes; why it cannot, or empty. Every
  // member is checked, an unknown one too: a misspelt "delay" that was
  // silently ignored would make a test pass for the wrong reason.
  std::string add(const std::string& body);
  // The fault the request to `path` meets, with its count spent.
  std::optional<Fault> take(const std::string& path);
  void clear();
  json list() const;

  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace devservices
