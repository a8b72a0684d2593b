#pragma once
// The survey-metrics service: what the SDK reports of the notifications it
// showed for surveys.
#include <httplib.h>

#include <deque>
#include <mutex>

#include "ServiceSupport.h"

namespace devservices {

class MetricsService {
 public:
  explicit MetricsService(const Credentials& credentials) : credentials_(credentials) {}
  void registerRoutes(httplib::Server& server);

 private:
  const Credentials& credentials_;
  std::mutex mutex_;
  json received_ = json::array();
  std::deque<int> answers_;
};

}  // namespace devservices
