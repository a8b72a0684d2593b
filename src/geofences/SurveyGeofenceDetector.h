#pragma once
// Carries out what the geofence triggers a visit satisfied ask for: a flush
// (the low-frequency event files uploaded now, so the visit reaches the
// bucket within minutes) and a notify to the survey service, whose answer
// says how many seconds from now to look for a survey.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geofences/RtsGeofenceTrigger.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "upload/SdkEventUploader.h"
#include "visits/Visit.h"

namespace murro {

// (success, seconds until the survey service expects a survey to be asked for).
using GeofenceNotifyCallback = std::function<void(bool success, std::optional<std::int64_t> seconds)>;

class ISurveyGeofenceDetector {
 public:
  virtual ~ISurveyGeofenceDetector() = default;
  virtual void performSurveyGeofenceActions(const std::vector<RtsGeofenceTrigger>& triggers, const Visit& lastVisit,
                                            GeofenceNotifyCallback notifyCallback) = 0;
};

class SurveyGeofenceDetector final : public ISurveyGeofenceDetector {
 public:
  static constexpr const char* kNotifyPath = "/api/v1/triggers/notify";
  static constexpr std::size_t kMostIdsPerNotify = 4;

  SurveyGeofenceDetector(std::shared_ptr<IHttpRequestHelper> requestHelper, std::shared_ptr<IJWTHelper> jwtHelper,
                         std::shared_ptr<ISdkEventUploader> uploader);

  // At most one flush and one notify (of at most four ids) per call, in the
  // triggers' order. "flush+notify" does both, as "notify+flush" does.
  void performSurveyGeofenceActions(const std::vector<RtsGeofenceTrigger>& triggers, const Visit& lastVisit,
                                    GeofenceNotifyCallback notifyCallback) override;

  // The notify answer: success with the seconds when
  // "refresh_survey_availability_in_seconds" is a whole number, success
  // without them when it is something else, failure when it is absent; none
  // when the body is not a JSON object (the callback is then not called).
  static std::optional<std::pair<bool, std::optional<std::int64_t>>> notifyOutcome(const std::string& body);

 private:
  void notify(const std::vector<std::string>& ids, const Visit& lastVisit, GeofenceNotifyCallback callback);
  void flush();

  const std::shared_ptr<IHttpRequestHelper> requestHelper_;
  const std::shared_ptr<IJWTHelper> jwtHelper_;
  const std::shared_ptr<ISdkEventUploader> uploader_;
};

}  // namespace murro
