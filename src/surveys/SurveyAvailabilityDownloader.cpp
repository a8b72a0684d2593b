/*
 * Fetches survey availability and turns the answer into stored surveys and callbacks. fetchSurvey
 * signs a JWT, builds the request through surveyServiceRequest and sends it. The response lambda
 * holds shared pointers to the recorder and the dispatcher, so handleBody can still run after the
 * downloader is gone. handleBody decodes the single or the multiple format, replaces the
 * recorder's surveys, tells the process-wide listeners, and reports the outcome through the
 * callback.
 */
#include "surveys/SurveyAvailabilityDownloader.h"

#include <mutex>

#include "app/AppIdentity.h"
#include "base/Utf8.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/JWTClaims.h"
#include "surveys/ServiceJson.h"
#include "surveys/ServiceRequest.h"
#include "surveys/SurveyCoding.h"

namespace murro {
namespace {

// These strings name the calling function in traces; they are not request paths.
constexpr const char* kFetch = "fetchSurvey(callback:)";
constexpr const char* kSend = "sendRequest(request:params:callback:)";

std::mutex& listenersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::shared_ptr<TavloSurveyDownloadDelegate>>& listenerList() {
  // The vector is allocated and never deleted, so it can still be used by code that runs during
  // static destruction.
  static auto* list = new std::vector<std::shared_ptr<TavloSurveyDownloadDelegate>>();
  return *list;
}

void tellListeners(const std::vector<TavloSurvey>& surveys) {
  // listeners() returns a copy taken under the lock, so listener calls run unlocked, and a
  // listener may call addListener without deadlocking.
  for (const auto& listener : SurveyAvailabilityDownloader::listeners()) listener->handleNewSurvey(surveys);
}

bool multipleSurveysEnabled(IConfigurationManager& configurationManager) {
  auto feature = configurationManager.getConfiguration().multipleSurveys;
  // When the current configuration has no multiple-surveys feature, the default configuration's
  // feature is used instead; a feature without `enabled` counts as off.
  if (!feature) feature = ConfigurationManager::defaultConfiguration().multipleSurveys;
  return feature && feature->enabled.value_or(false);
}

}  // namespace

// A null dispatcher falls back to DefaultOperationDispatcher::sdkDispatcher().
SurveyAvailabilityDownloader::SurveyAvailabilityDownloader(std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                                                           std::shared_ptr<IJWTHelper> jwtHelper,
                                                           std::shared_ptr<IConfigurationManager> configurationManager,
                                                           std::shared_ptr<ISurveyRecorder> surveyRecorder,
                                                           std::shared_ptr<IOperationDispatcher> sdkDispatcher)
    : httpRequestHelper_(std::move(httpRequestHelper)),
      jwtHelper_(std::move(jwtHelper)),
      configurationManager_(std::move(configurationManager)),
      surveyRecorder_(std::move(surveyRecorder)),
      sdkDispatcher_(sdkDispatcher ? std::move(sdkDispatcher) : DefaultOperationDispatcher::sdkDispatcher()) {}

const char* describe(SurveyAvailabilityAPIError error) {
  switch (error) {
    case SurveyAvailabilityAPIError::jwtNotSigned:
      return "Unable to sign JWT";
    case SurveyAvailabilityAPIError::failureDownloadingSurvey:
      return "Failed to download Survey from API";
    case SurveyAvailabilityAPIError::unexpectedDownloadFormat:
      return "Downloaded unexpected format: expecting JSON";
    case SurveyAvailabilityAPIError::noSurveyAvailable:
      return "No survey available";
  }
  // Reached only for a value outside the four enumerators, which is then described as no survey
  // available.
  return "No survey available";
}

void SurveyAvailabilityDownloader::addListener(std::shared_ptr<TavloSurveyDownloadDelegate> listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(listenersMutex());
  listenerList().push_back(std::move(listener));
}

std::vector<std::shared_ptr<TavloSurveyDownloadDelegate>> SurveyAvailabilityDownloader::listeners() {
  std::lock_guard<std::mutex> lock(listenersMutex());
  return listenerList();
}

void SurveyAvailabilityDownloader::fetchSurvey(SurveyFetchCallback callback) {
  const auto token = jwtHelper_->buildJWT(JWTClaims::instance());
  if (!token) {
    callback(fail(SurveyAvailabilityAPIError::jwtNotSigned));
    return;
  }
  auto made =
      surveyServiceRequest(&DeploymentSettings::surveyServiceUrl, kAvailabilityPath, "GET", kFetch, kSurveyAnswerBytes);
  // Without a configured survey service, the failure is reported as a download failure;
  // surveyServiceRequest has already traced the cause.
  if (!made) {
    callback(fail(SurveyAvailabilityAPIError::failureDownloadingSurvey));
    return;
  }
  HttpRequest request = std::move(*made);
  const bool multiple = multipleSurveysEnabled(*configurationManager_);
  QueryParameters parameters;
  // "multi" tells the service which format to send, and handleBody decodes with the same flag
  // captured here, so a configuration change while the request is in flight cannot make the two
  // disagree.
  parameters["access_id"] = jwtHelper_->accessId();
  parameters["jwt"] = *token;
  parameters["platform"] = std::string("1");
  parameters["app_id"] = AppIdentity::appId();
  parameters["multi"] = std::string(multiple ? "true" : "false");
  // The URL is copied before the request is moved into sendRequest, because the error trace for a
  // non-200 answer needs it.
  const std::string url = request.url;
  httpRequestHelper_->sendRequest(
      std::move(request), parameters,
      // The answer may outlive this downloader: it keeps what it needs.
      ResponseCallback([recorder = surveyRecorder_, dispatcher = sdkDispatcher_, multiple, url,
                        callback = std::move(callback)](std::optional<std::string> data,
                                                        std::optional<HttpResponseInfo> response,
                                                        std::optional<std::string> error) {
        std::optional<std::string> body;
        if (error) {
          MURRO_TRACE_ERROR(kSend, *error);
        } else if (!response) {
          MURRO_TRACE_ERROR(kSend, "Received non-HTTP response.");
        } else if (response->statusCode == 200 && data) {
          MURRO_TRACE(kSend, "Received HTTP " + std::to_string(response->statusCode) + ".");
          body = std::move(data);
        } else {
          MURRO_TRACE_ERROR(kSend, "Error. Received " + std::to_string(response->statusCode) + " from " + url);
        }
        handleBody(body, multiple, *recorder, *dispatcher, callback);
      }));
}

void SurveyAvailabilityDownloader::handleBody(const std::optional<std::string>& body, bool multiple,
                                              ISurveyRecorder& recorder, IOperationDispatcher& dispatcher,
                                              const SurveyFetchCallback& callback) {
  if (!body) {
    callback(fail(SurveyAvailabilityAPIError::failureDownloadingSurvey));
    return;
  }
  // The repaired text is used only for traces; decoding reads the raw body.
  const std::string text = repairedUtf8(*body);
  MURRO_TRACE(kFetch, text);
  std::string decodeError;
  if (!multiple) {
    MURRO_TRACE(kFetch, "Attempting to decode data based on single survey json format");
    auto survey = decodeSurvey(*body);
    if (survey) {
      // An answer whose surveyAvailable is false or absent succeeds with no surveys and leaves the
      // stored ones untouched.
      if (!survey.value().surveyAvailable().value_or(false)) {
        callback(std::optional<std::vector<TavloSurvey>>());
        return;
      }
      std::vector<TavloSurvey> surveys{std::move(survey).value()};
      // The store first: a listener may read it from inside its call.
      recorder.replaceAllSurveys(surveys);
      tellListeners(surveys);
      // In the single format, the store and the listeners are updated on the answering thread,
      // while the callback runs later on the SDK dispatcher.
      dispatcher.dispatch([callback, surveys = std::move(surveys)] {
        MURRO_TRACE(kFetch, "JSON data to Survey conversion succeeds!");
        callback(std::optional<std::vector<TavloSurvey>>(surveys));
      });
      return;
    }
    decodeError = survey.error();
  } else {
    MURRO_TRACE(kFetch, "Attempting to decode data based on mulitiple survey json format");
    LeftOutElements leftOut;
    auto decoded = decodeSurveyList(*body, &leftOut);
    if (decoded) {
      // One error for the answer, however many of its surveys were bad.
      if (!leftOut.empty())
        MURRO_TRACE_ERROR(
            kFetch, "Left out " + std::to_string(leftOut.count()) + " surveys of the answer: " + leftOut.describe());
      // One record per id, and the caller and the listeners get what is stored.
      const auto surveys = onePerSurveyId(std::move(decoded).value());
      MURRO_TRACE(kFetch, "The survey size is " + std::to_string(surveys.size()));
      // The store is replaced even when no survey is left, so an empty list clears the earlier
      // surveys before the empty success is reported.
      recorder.replaceAllSurveys(surveys);
      if (surveys.empty()) {
        callback(std::optional<std::vector<TavloSurvey>>());
        return;
      }
      // Here the callback runs directly, before the listeners are told.
      callback(std::optional<std::vector<TavloSurvey>>(surveys));
      tellListeners(surveys);
      return;
    }
    decodeError = decoded.error();
  }
  MURRO_TRACE(kFetch, "Unexpected error: " + decodeError + ".");
  MURRO_TRACE(kFetch, text);
  // A body that fails the survey decode but reads as an object with a boolean surveyAvailable is
  // reported as noSurveyAvailable, whatever that boolean's value.
  if (decodeNoAvailableSurveyResponse(*body)) {
    callback(fail(SurveyAvailabilityAPIError::noSurveyAvailable));
  } else {
    callback(fail(SurveyAvailabilityAPIError::unexpectedDownloadFormat));
  }
}

}  // namespace murro
