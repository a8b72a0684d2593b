#pragma once
// tools/devservices started for one test (or benchmark) on a free loopback
// port, and stopped by its PID when this object goes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace murro::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;  // as sent, still percent-encoded
};

class DevServices {
 public:
  // `binary` empty: the devservices built next to the tests. Throws
  // std::runtime_error when it cannot be started.
  explicit DevServices(const std::string& configurationJson = "{}", std::string binary = "");
  ~DevServices();
  DevServices(const DevServices&) = delete;
  DevServices& operator=(const DevServices&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"

  // Replaces the served configuration document; the next request sees it.
  void setConfiguration(const std::string& json) const;
  // Replaces what /v1/survey_availability serves: a JSON array of surveys, or
  // any other text served as it is. The next request sees it.
  void setSurveys(const std::string& text) const;
  // Every request the server has answered so far, in arrival order.
  std::vector<SeenRequest> requests() const;
  // The example deployment file with its devservices port replaced by ours.
  std::string deploymentJson(const std::string& exampleFile) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Threads of this process now, from /proc/self/status.
int threadCount();

}  // namespace murro::testing
