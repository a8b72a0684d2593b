/*
 * Asks the survey service to create a test survey, behind two gates: the configuration's
 * test-survey switch and a per-device daily allowance kept as a start time and a count in the
 * defaults store. insertSurvey checks the switch, takes a place from the allowance, builds a token
 * from the current claims, and posts it with the access id and user id as a form body. The
 * response handler turns each kind of failure into one error. The allowance check is static and
 * shared with forced downloads, which count under their own keys.
 */
#include "surveys/SurveyTestRequester.h"

#include <mutex>

#include "app/AppClock.h"
#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "base/Utf8.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/JWTClaims.h"
#include "platform/Platform.h"
#include "surveys/ServiceRequest.h"

namespace murro {
namespace {

constexpr const char* kInsert = "insertSurvey(callback:)";
constexpr const char* kSendTest = "sendRequest(request:callback:)";

// Takes the live configuration's block, then the default configuration's, then default-constructed
// settings, so callers always get a value and default its unset fields themselves.
FeatureTestSurveyConfigSettings testSurveySettings() {
  auto settings = ConfigurationManager::instance()->getConfiguration().testSurvey;
  if (!settings) settings = ConfigurationManager::defaultConfiguration().testSurvey;
  return settings.value_or(FeatureTestSurveyConfigSettings{});
}

}  // namespace

SurveyTestRequester::SurveyTestRequester(std::shared_ptr<IHttpRequestHelper> helper)
    : SurveyTestRequester(std::move(helper), std::make_shared<JWTHelper>(&AppClock::now)) {}

SurveyTestRequester::SurveyTestRequester(std::shared_ptr<IHttpRequestHelper> helper,
                                         std::shared_ptr<IJWTHelper> jwtHelper)
    : jwtHelper_(std::move(jwtHelper)), httpRequestHelper_(std::move(helper)) {}

bool SurveyTestRequester::isSettingEnabled() { return testSurveySettings().enabled.value_or(false); }

bool SurveyTestRequester::isWithinDailyLimit(SurveyTestType type) {
  // Two callers checking at once must not both take the last place.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // An unset numPerDay means kDefaultNumPerDay; even with a limit of zero, the first action of a
  // new window still passes.
  const std::int64_t limit = testSurveySettings().numPerDay.value_or(kDefaultNumPerDay);
  const bool created = type == SurveyTestType::created;
  const char* startKey = created ? keys::kFirstSurveyCreatedTime : keys::kFirstSurveyDownloadedTime;
  const char* countKey = created ? keys::kNumberOfSurveyCreated : keys::kNumberOfSurveyDownloaded;
  auto& defaults = *platform().defaults;
  const auto stored = defaults.objectForKey(startKey);
  const Date start = stored && stored->asDate() ? *stored->asDate() : Date::min();
  const std::int64_t count = defaults.integerForKey(countKey);
  const Date now = AppClock::now();
  // A window that starts in the future (a clock set back, a damaged file)
  // would never end; it counts as over.
  const bool inWindow = count != 0 && start <= now && now - start <= kWindow;
  if (inWindow) {
    if (count >= limit) return false;
    defaults.setInteger(countKey, count + 1);
    return true;
  }
  // The new window starts at this action, which is its first one counted.
  defaults.setInteger(countKey, 1);
  defaults.setObject(startKey, PlistValue(now));
  return true;
}

void SurveyTestRequester::insertSurvey(std::function<void(Result<bool, TavloSurveyError>)> callback) {
  // The switch comes first, so a disabled feature uses none of the allowance.
  if (!isSettingEnabled()) {
    callback(fail(TavloSurveyError::featureDisabled));
    return;
  }
  // The place is taken before the token and request exist, so an attempt that fails after this
  // still counts against today's allowance.
  if (!isWithinDailyLimit(SurveyTestType::created)) {
    callback(fail(TavloSurveyError::hasExceededDailyLimit));
    return;
  }
  MURRO_TRACE(kInsert, "Third Party User ID used in PellikContext InsertSurvey: " + AppIdentity::thirdPartyUserId());
  const auto token = jwtHelper_->buildJWT(JWTClaims::current());
  if (!token) {
    callback(fail(TavloSurveyError::brokenWebToken));
    return;
  }
  auto made =
      surveyServiceRequest(&DeploymentSettings::surveyServiceUrl, kTestSurveyPath, "POST", kInsert, kSurveyAnswerBytes);
  if (!made) {
    callback(fail(TavloSurveyError::serverConnectivityIssue));
    return;
  }
  HttpRequest request = std::move(*made);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  QueryParameters form;
  form["access_id"] = jwtHelper_->accessId();
  form["jwt"] = *token;
  form["user_id"] = AppIdentity::userId();
  request.body = httpRequestHelper_->createQueryString(form);
  // Kept for the non-200 trace, since the request itself is moved into the send.
  const std::string url = request.url;
  httpRequestHelper_->sendRequestReportingWithheld(
      std::move(request), [url, callback = std::move(callback)](HttpOutcome outcome) {
        // Checked in order: withheld, transport error, no HTTP status, any status but 200; each
        // ends as serverConnectivityIssue, and every path calls back exactly once.
        if (outcome.withheld) {
          callback(fail(TavloSurveyError::serverConnectivityIssue));
          return;
        }
        const HttpResponse& response = outcome.response;
        if (response.error) {
          MURRO_TRACE_ERROR(kSendTest, *response.error);
          callback(fail(TavloSurveyError::serverConnectivityIssue));
          return;
        }
        if (!response.status) {
          MURRO_TRACE_ERROR(kSendTest, "Received non-HTTP response.");
          callback(fail(TavloSurveyError::serverConnectivityIssue));
          return;
        }
        // Traced for every HTTP status; an absent body traces as empty.
        MURRO_TRACE(kSendTest, "test_survey endpoint returning " + repairedUtf8(response.body.value_or("")));
        if (*response.status != 200) {
          MURRO_TRACE(kSendTest, "Error. Received " + std::to_string(*response.status) + " (nil) for url " + url);
          callback(fail(TavloSurveyError::serverConnectivityIssue));
          return;
        }
        MURRO_TRACE(kSendTest, "Received HTTP 200.");
        callback(true);
      });
}

}  // namespace murro
