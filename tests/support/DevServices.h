#pragma once
// tools/devservices started for one test (or benchmark) on a free loopback
// port, and stopped by its PID when this object goes.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace murro::testing {

// An answer to a request sent with DevServices::send.
struct HttpAnswer {
  int status = 0;  // 0: the connection closed without an answer
  std::string body;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;  // as sent, still percent-encoded
};

class DevServices {
 public:
  // `binary` empty: the devservices built next to the tests; `extraArguments`
  // follow the ones given here ("--triggers", file, ...). Throws
  // std::runtime_error when it cannot be started.
  explicit DevServices(const std::string& configurationJson = "{}", std::string binary = "",
                       const std::vector<std::string>& extraArguments = {});
  ~DevServices();
  DevServices(const DevServices&) = delete;
  DevServices& operator=(const DevServices&) = delete;

  pid_t pid() const { return process_ ? process_->pid() : -1; }
  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"

  // Replaces the served configuration document; the next request sees it.
  void setConfiguration(const std::string& json) const;
  // Replaces what /v1/survey_availability serves: a JSON array of surveys, or
  // any other text served as it is. The next request sees it.
  void setSurveys(const std::string& text) const;
  // Replaces what /api/v1/triggers/active serves, as it is.
  void setTriggers(const std::string& text) const;
  // Replaces the answer of /api/v1/triggers/notify, verbatim.
  void setNotifyAnswer(const std::string& text) const;
  // The notifies accepted so far, as the JSON array the server keeps.
  std::string notifies() const;
  // The error notices kept so far, as the JSON array the server keeps: each
  // {"id", "query", "notice"}.
  std::string notices() const;
  // Statuses ("422,500") the next notices that pass the checks are answered
  // with, in turn, before 201 again; only a 2xx one keeps its notice.
  void queueNoticeAnswers(const std::string& statuses) const;
  // The next /ios_configuration request alone gets truncated JSON.
  void answerNextConfigurationWithGarbage() const;
  // The next `count` requests to `path` (every one until cleared when none)
  // wait `delayMs`, then are answered with `status` and "injected fault\n",
  // or with `drop` are closed without an answer. Still logged.
  void injectFault(const std::string& path, int status, int delayMs = 0, bool drop = false,
                   std::optional<int> count = std::nullopt) const;
  void clearFaults() const;
  // One request on a connection of its own (`target`: path and query;
  // `headers`: whole lines such as "X-API-Key: k"). Throws
  // std::runtime_error when the server cannot be reached.
  HttpAnswer send(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::vector<std::string>& headers = {}) const;

  // Every request the server has answered so far, in arrival order.
  std::vector<SeenRequest> requests() const;
  // The example deployment file with its devservices port replaced by ours.
  std::string deploymentJson(const std::string& exampleFile) const;

 private:
  std::string dir_;
  std::optional<murro::tools::ChildProcess> process_;
  int port_ = 0;
};

// Threads of this process now, from /proc/self/status.
int threadCount();

}  // namespace murro::testing
