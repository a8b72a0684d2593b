#pragma once
// The error-notice service: the notices the SDK sends of its own errors.
#include <httplib.h>

#include <deque>
#include <mutex>
#include <random>

#include "ServiceSupport.h"

namespace devservices {

class NoticesService {
 public:
  explicit NoticesService(const Credentials& credentials) : credentials_(credentials) {}
  void registerRoutes(httplib::Server& server);

 private:
  const Credentials& credentials_;
  std::mutex mutex_;
  json notices_ = json::array();
  std::deque<int> answers_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace devservices
