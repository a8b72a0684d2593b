#pragma once
// Test surveys: a host integrating the SDK asks the survey service to create
// a survey for the current user ("/api/v1/test_survey"), so that one shows up
// on a test device without waiting for a real one. Guarded by the
// configuration's test-survey feature and by a per-device allowance of
// `numPerDay` (10 by default) per 24-hour window, counted in the defaults
// store; forced survey downloads have an allowance of their own.
#include <functional>
#include <memory>

#include "base/Result.h"
#include "murropellik/TavloSurvey.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"

namespace murro {

enum class SurveyTestType { created, downloaded };

class SurveyTestRequester {
 public:
  static constexpr const char* kTestSurveyPath = "/api/v1/test_survey";
  static constexpr std::int64_t kDefaultNumPerDay = 10;
  static constexpr std::chrono::seconds kWindow{86400};

  // With a token helper on the installed deployment's key.
  explicit SurveyTestRequester(std::shared_ptr<IHttpRequestHelper> helper);
  SurveyTestRequester(std::shared_ptr<IHttpRequestHelper> helper, std::shared_ptr<IJWTHelper> jwtHelper);

  // Calls back exactly once: success, or why no test survey was made. A
  // request the SDK withholds (the user is outside the United States) ends
  // as serverConnectivityIssue rather than never.
  void insertSurvey(std::function<void(Result<bool, TavloSurveyError>)> callback);
  // Whether one more action of `type` fits today's allowance; counts it when it does.
  static bool isWithinDailyLimit(SurveyTestType type);
  static bool isSettingEnabled();

 private:
  const std::shared_ptr<IJWTHelper> jwtHelper_;
  const std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
};

}  // namespace murro
