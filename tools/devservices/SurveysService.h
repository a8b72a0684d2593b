#pragma once
// The survey service: which surveys wait for the user (--surveys), and
// test surveys a signed request adds to them.
#include <httplib.h>

#include <mutex>
#include <string>

#include "ServiceSupport.h"

namespace devservices {

class SurveysService {
 public:
  SurveysService(const Credentials& credentials, std::string surveysPath)
      : credentials_(credentials), surveysPath_(std::move(surveysPath)) {}
  void registerRoutes(httplib::Server& server);

 private:
  const Credentials& credentials_;
  const std::string surveysPath_;
  std::mutex mutex_;  // over the surveys file, rewritten by test surveys
  int testSurveys_ = 0;
};

}  // namespace devservices
