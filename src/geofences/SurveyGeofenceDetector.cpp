/*
 * Acts on the triggers a visit matched with at most one flush of low-frequency events and one
 * notify request naming up to kMostIdsPerNotify trigger ids. performSurveyGeofenceActions returns
 * at once while RTS is disabled in the configuration. flush queues a forced upload on the event
 * dispatcher. notify signs a JWT and sends a survey-service GET carrying the visit's time, place
 * and dwell, then parses the answer with notifyOutcome. Each answer to a sent request is reported
 * to the SDK activity observers. The caller's callback is not called for a body that is not a JSON
 * object.
 */
#include "geofences/SurveyGeofenceDetector.h"

#include <cmath>

#include "app/AppIdentity.h"
#include "base/Utf8.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "net/JWTClaims.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "surveys/ServiceJson.h"
#include "surveys/ServiceRequest.h"

namespace murro {
namespace {

constexpr const char* kNotify = "notify(_:lastVisit:callback:)";
constexpr const char* kPerform = "performSurveyGeofenceActions(_:lastVisit:notifyCallback:)";

// Only the actions that include a flush return true. unknown neither flushes nor notifies.
bool flushes(RtsGeofenceTriggerAction a) {
  return a == RtsGeofenceTriggerAction::flush || a == RtsGeofenceTriggerAction::notifyAndFlush ||
         a == RtsGeofenceTriggerAction::flushAndNotify;
}

bool notifies(RtsGeofenceTriggerAction a) {
  return a == RtsGeofenceTriggerAction::notify || a == RtsGeofenceTriggerAction::notifyAndFlush ||
         a == RtsGeofenceTriggerAction::flushAndNotify;
}

// Whole seconds, truncated; a date no count can hold gives 0 rather than
// undefined behaviour.
std::int64_t wholeSeconds(double seconds) {
  // The 9e15 bound keeps the cast well inside the int64 range. NaN, infinity and 1e300 all give 0,
  // and 12.9 gives 12.
  if (!std::isfinite(seconds) || std::abs(seconds) > 9e15) return 0;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

SurveyGeofenceDetector::SurveyGeofenceDetector(std::shared_ptr<IHttpRequestHelper> requestHelper,
                                               std::shared_ptr<IJWTHelper> jwtHelper,
                                               std::shared_ptr<ISdkEventUploader> uploader)
    : requestHelper_(std::move(requestHelper)), jwtHelper_(std::move(jwtHelper)), uploader_(std::move(uploader)) {}

void SurveyGeofenceDetector::performSurveyGeofenceActions(const std::vector<RtsGeofenceTrigger>& triggers,
                                                          const Visit& lastVisit,
                                                          GeofenceNotifyCallback notifyCallback) {
  if (!ConfigurationManager::isRTSEnabled()) return;
  MURRO_TRACE(kPerform, "Handling " + std::to_string(triggers.size()) + " geofence(s).");
  // This flag makes several flushing triggers in one call cause a single upload.
  bool flushed = false;
  std::vector<std::string> ids;
  for (const auto& trigger : triggers) {
    MURRO_TRACE(kPerform, "Performing action for geofence_id: " + trigger.id);
    if (flushes(trigger.action) && !flushed) {
      flush();
      flushed = true;
    }
    // Ids beyond the fourth are dropped, in trigger order. With six notifying triggers, only the
    // first four ids are sent. Duplicate ids are not removed.
    if (notifies(trigger.action) && ids.size() < kMostIdsPerNotify) ids.push_back(trigger.id);
  }
  if (!ids.empty()) notify(ids, lastVisit, std::move(notifyCallback));
}

void SurveyGeofenceDetector::flush() {
  MURRO_TRACE("flush()", "Flushing");
  notifySdkActivity([](ISdkActivityObserver& o) { o.geofenceFlushed(); });
  // The task captures a copy of the uploader shared_ptr, so the uploader stays alive even if the
  // detector is destroyed before the dispatcher runs the task.
  DefaultOperationDispatcher::eventDispatcher()->dispatch([uploader = uploader_] {
    uploader->forceLFEventUpload(
        [](const UploadEventArgs& args) {
          MURRO_TRACE("lowFrequencyDelegate(args:)", "LF Files Uploaded: " + std::to_string(args.filesUploaded.size()));
          MURRO_TRACE("lowFrequencyDelegate(args:)",
                      "LF File Size Uploaded: " + std::to_string(static_cast<long long>(args.totalFileSize)));
          MURRO_TRACE("lowFrequencyDelegate(args:)",
                      std::string("LF File Upload Successful: ") + (args.success ? "true" : "false"));
        },
        false);
  });
}

std::optional<std::pair<bool, std::optional<std::int64_t>>> SurveyGeofenceDetector::notifyOutcome(
    const std::string& body) {
  auto parsed = parseServiceAnswer(body);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const auto& object = parsed.value();
  auto it = object.find("refresh_survey_availability_in_seconds");
  // Without the key, the answer is (false, none).
  if (it == object.end()) return std::pair{false, std::optional<std::int64_t>()};
  // An unsigned value above INT64_MAX is excluded because get<std::int64_t> would wrap it. Such a
  // value, or a real such as 30.5, gives success without seconds.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
    return std::pair{true, std::optional<std::int64_t>(it->get<std::int64_t>())};
  return std::pair{true, std::optional<std::int64_t>()};
}

void SurveyGeofenceDetector::notify(const std::vector<std::string>& ids, const Visit& lastVisit,
                                    GeofenceNotifyCallback callback) {
  std::string joined;
  // The ids are joined with commas, so {"a","b"} becomes "a,b", which is sent as the single "id"
  // parameter.
  for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
  MURRO_TRACE(kNotify, "Notifying: " + joined);
  const auto token = jwtHelper_->buildJWT(JWTClaims::instance());
  // If the JWT cannot be built, the method returns without calling the callback or the observers.
  if (!token) {
    MURRO_TRACE_ERROR(kNotify, "Error building SurveyGeofenceDetector JWT");
    return;
  }
  auto made = surveyServiceRequest(&DeploymentSettings::surveyServiceUrl, kNotifyPath, "GET", kNotify,
                                   kAcknowledgementAnswerBytes);
  if (!made) {
    callback(false, std::nullopt);
    return;
  }
  const std::int64_t arrival = wholeSeconds(unixSeconds(lastVisit.arrivalDate));
  // "UTC" is sent when the platform offers no time zone.
  const std::string zone = platform().timeZone ? platform().timeZone->identifier() : "UTC";
  MURRO_TRACE(kNotify, "timeIntervalSince1970: " + std::to_string(arrival));
  MURRO_TRACE(kNotify, "TimeZone.current.identifier: " + zone);
  QueryParameters parameters;
  parameters["id"] = joined;
  parameters["arrival_s"] = arrival;
  parameters["tz"] = zone;
  // Dwell is computed only for departure visits; any other visit sends 0. An arrival at 1000.0 s
  // and a departure at 1900.5 s give 900.
  parameters["dwell_s"] =
      lastVisit.type() == VisitType::departure
          ? wholeSeconds(std::chrono::duration<double>(lastVisit.departureDate - lastVisit.arrivalDate).count())
          : std::int64_t{0};
  parameters["platform"] = std::string("1");
  parameters["app_id"] = AppIdentity::appId();
  parameters["lat"] = lastVisit.latitude;
  parameters["lng"] = lastVisit.longitude;
  parameters["user_id"] = AppIdentity::userId();
  parameters["access_id"] = jwtHelper_->accessId();
  parameters["jwt"] = *token;
  // The url is copied before *made is moved into sendRequest, so the handler can still name it in
  // its log.
  const std::string url = made->url;
  requestHelper_->sendRequest(
      std::move(*made), parameters,
      ResponseCallback([url, ids, callback = std::move(callback)](std::optional<std::string> data,
                                                                  std::optional<HttpResponseInfo> response,
                                                                  std::optional<std::string> error) {
        // Observers are told with the same ids the request carried.
        const auto told = [&](bool accepted, std::optional<std::int64_t> seconds) {
          notifySdkActivity([&](ISdkActivityObserver& o) { o.geofenceNotified(ids, accepted, seconds); });
        };
        if (error) {
          MURRO_TRACE_ERROR(kNotify, *error);
          told(false, std::nullopt);
          callback(false, std::nullopt);
          return;
        }
        if (!response) {
          MURRO_TRACE_ERROR(kNotify, "Received non-HTTP response");
          told(false, std::nullopt);
          callback(false, std::nullopt);
          return;
        }
        MURRO_TRACE(kNotify, "Received HTTP " + std::to_string(response->statusCode));
        if (response->statusCode != 200 || !data) {
          MURRO_TRACE_ERROR(kNotify, "No data returned from call to url: " + url);
          told(false, std::nullopt);
          callback(false, std::nullopt);
          return;
        }
        const auto outcome = notifyOutcome(*data);
        // A body that is not a JSON object is reported to the observers as a failure without
        // seconds. The callback is then skipped by the return below.
        told(outcome && outcome->first, outcome ? outcome->second : std::nullopt);
        if (!outcome) return;
        // The body is logged only once it has parsed; repairedUtf8 makes it printable.
        MURRO_TRACE(kNotify, "/notify_trigger JSON response: " + repairedUtf8(*data));
        callback(outcome->first, outcome->second);
      }));
}

}  // namespace murro
