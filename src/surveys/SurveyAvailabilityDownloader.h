#pragma once
// Asks the survey service whether a survey waits for this user: one signed
// GET of "/v1/survey_availability", an answer in the single or the multiple
// format (the configuration's multiple-surveys feature picks), the stored
// surveys replaced by the new ones, the host's survey listeners told.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "config/ConfigurationChangeListener.h"
#include "murropellik/TavloSurvey.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "scheduling/OperationDispatcher.h"
#include "surveys/SurveyRecorder.h"

namespace murro {

enum class SurveyAvailabilityAPIError {
  jwtNotSigned,
  failureDownloadingSurvey,
  unexpectedDownloadFormat,
  noSurveyAvailable,
};

// "Unable to sign JWT", "Failed to download Survey from API", ...: how the
// SDK's traces name each failure.
const char* describe(SurveyAvailabilityAPIError error);

// Success: the surveys, or none when no survey is available.
using SurveyFetchResult = Result<std::optional<std::vector<TavloSurvey>>, SurveyAvailabilityAPIError>;
using SurveyFetchCallback = std::function<void(SurveyFetchResult)>;

class ISurveyAvailabilityDownloader {
 public:
  virtual ~ISurveyAvailabilityDownloader() = default;
  // Calls back exactly once. By then the store holds the answer's surveys.
  virtual void fetchSurvey(SurveyFetchCallback callback) = 0;
};

// Told when the survey service asks the device to look for a survey (the
// geofence manager's notify answer), after `refreshSurveyAvailabilityInSeconds`.
class ISurveyDownloadCallback {
 public:
  virtual ~ISurveyDownloadCallback() = default;
  virtual void didRequestNewSurveyDownload(std::optional<std::int64_t> refreshSurveyAvailabilityInSeconds) = 0;
};

class SurveyAvailabilityDownloader final : public ISurveyAvailabilityDownloader {
 public:
  static constexpr const char* kSurveyAvailableKey = "survey_available";
  static constexpr const char* kAvailabilityPath = "/v1/survey_availability";

  // `sdkDispatcher` null means the SDK's own.
  SurveyAvailabilityDownloader(std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                               std::shared_ptr<IJWTHelper> jwtHelper,
                               std::shared_ptr<IConfigurationManager> configurationManager,
                               std::shared_ptr<ISurveyRecorder> surveyRecorder,
                               std::shared_ptr<IOperationDispatcher> sdkDispatcher = nullptr);

  void fetchSurvey(SurveyFetchCallback callback) override;

  // The process-wide listeners of every downloader, in registration order.
  // Never removed; one added twice is called twice. Safe from any thread.
  static void addListener(std::shared_ptr<TavloSurveyDownloadDelegate> listener);
  static std::vector<std::shared_ptr<TavloSurveyDownloadDelegate>> listeners();

 private:
  static void handleBody(const std::optional<std::string>& body, bool multiple, ISurveyRecorder& recorder,
                         IOperationDispatcher& dispatcher, const SurveyFetchCallback& callback);

  const std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
  const std::shared_ptr<IJWTHelper> jwtHelper_;
  const std::shared_ptr<IConfigurationManager> configurationManager_;
  const std::shared_ptr<ISurveyRecorder> surveyRecorder_;
  const std::shared_ptr<IOperationDispatcher> sdkDispatcher_;
};

}  // namespace murro
