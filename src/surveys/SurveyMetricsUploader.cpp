/*
 * Uploads stored survey notification events to the metrics service on a repeating alarm. start()
 * installs the alarm, whose firing calls queueUpload(); that reads every stored event on the
 * dispatcher and cuts them into batches. Each batch is folded by payloadBodyFor into one JSON body
 * and sent by buildAndSendRequest. handleResponse then deletes the batch on success or resends it
 * once. The uploader must be owned by a shared_ptr, since every callback reaches it through
 * weak_from_this and does nothing once it is gone.
 */
#include "surveys/SurveyMetricsUploader.h"

#include <nlohmann/json.hpp>

#include "app/DateFormatter.h"
#include "config/Configuration.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "net/JWTClaims.h"
#include "platform/Platform.h"
#include "surveys/ServiceRequest.h"

namespace murro {
namespace {

// Built once on first call and never destroyed, so every batch formats its timestamps with the
// same formatter.
const DateFormatter& utcFormatter() {
  static const DateFormatter& formatter = *new DateFormatter("yyyy-MM-dd HH:mm:ss");
  return formatter;
}

}  // namespace

SurveyMetricsUploader::SurveyMetricsUploader(
    std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IAlarmFactory> alarmFactory,
    std::shared_ptr<IHttpRequestHelper> httpHelper, std::shared_ptr<IOperationDispatcher> dispatcher,
    std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder,
    std::shared_ptr<IConfigurationManager> configManager, std::shared_ptr<IJWTHelper> jwtHelper)
    : scheduler_(std::move(scheduler)),
      alarmFactory_(std::move(alarmFactory)),
      httpHelper_(std::move(httpHelper)),
      dispatcher_(std::move(dispatcher)),
      recorder_(std::move(notificationEventRecorder)),
      configManager_(std::move(configManager)),
      jwtHelper_(std::move(jwtHelper)) {}

void SurveyMetricsUploader::start() {
  MURRO_TRACE("start()", "start()");
  // The alarm holds the uploader weakly: the uploader owns the alarm.
  std::weak_ptr<SurveyMetricsUploader> weak = weak_from_this();
  // The alarm may come back empty, so later steps check it before starting or stopping it.
  auto alarm = alarmFactory_->createRepeatable(platform().defaults, kAlarmKey, kInterval, scheduler_, [weak] {
    if (auto self = weak.lock()) self->queueUpload();
  });
  std::shared_ptr<IRepeatableAlarm> previous;
  {
    std::lock_guard<std::mutex> lock(alarmMutex_);
    // The swap happens under the lock, but the replaced alarm is stopped only after the lock is
    // released.
    previous = std::exchange(alarm_, alarm);
  }
  // Two alarms on one key would upload twice as often.
  if (previous) previous->stop();
  if (alarm) alarm->start();
}

void SurveyMetricsUploader::stop() {
  std::shared_ptr<IRepeatableAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(alarmMutex_);
    // Moving out leaves alarm_ empty, so a second stop() finds nothing to stop.
    alarm = std::move(alarm_);
  }
  if (alarm) alarm->stop();
}

void SurveyMetricsUploader::queueUpload() {
  std::weak_ptr<SurveyMetricsUploader> weak = weak_from_this();
  dispatcher_->dispatch([weak] {
    auto self = weak.lock();
    if (!self) return;
    // No predicate means every stored event, including ones already in a batch still waiting on an
    // answer.
    const auto events = self->recorder_->getEvents(std::nullopt);
    if (events.empty()) {
      MURRO_TRACE("batchNotificationEvents(callback:)", "No events to send.");
      return;
    }
    for (std::size_t at = 0; at < events.size(); at += kBatchSize) {
      // For example, with 120 events the batches start at 0, 50 and 100, and the last ends at
      // min(120, 150) = 120, so it holds 20 events.
      const auto end = events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), at + kBatchSize));
      self->buildAndSendRequest(
          std::vector<SurveyNotificationEvent>(events.begin() + static_cast<std::ptrdiff_t>(at), end), false);
    }
  });
}

std::string SurveyMetricsUploader::payloadBodyFor(const std::vector<SurveyNotificationEvent>& events) const {
  const auto handler = configManager_->getConfiguration().notificationRedirectHandler;
  // Any other handler, or none set, gives 1.
  const int methodId = handler && *handler == "app" ? 2 : 1;
  nlohmann::json body = nlohmann::json::object();
  for (const auto& event : events) {
    if (!event.surveyId) {
      MURRO_TRACE_ERROR("getPayloadBodyFor(_:)",
                        "Unable to find surveyId for NotificiationEvent: " + event.description());
      continue;
    }
    // Events of one survey fold into one member. A later event with the same action overwrites the
    // earlier timestamp. An event with an action other than 1 to 3 still creates the member with
    // only its method id.
    auto& member = body[*event.surveyId];
    if (!member.is_object()) member = nlohmann::json::object();
    member["notification_method_id"] = methodId;
    const char* key = event.actionId == 1   ? "partner_notification_sent_utc"
                      : event.actionId == 2 ? "notification_clicked_utc"
                      : event.actionId == 3 ? "notification_canceled_utc"
                                            : nullptr;
    if (key) member[key] = utcFormatter().format(event.timestamp);
  }
  // Compact output. With the replace handler, invalid UTF-8 in a survey id becomes U+FFFD instead
  // of throwing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SurveyMetricsUploader::buildAndSendRequest(const std::vector<SurveyNotificationEvent>& events, bool isRetry) {
  const char* function = "buildAndSendRequest(withEvents:callback:)";
  auto made = surveyServiceRequest(&DeploymentSettings::metricsServiceUrl, kMetricsPath, "POST", function,
                                   kAcknowledgementAnswerBytes);
  // When no request can be made, nothing is sent and nothing is retried; the batch stays stored
  // for the next run.
  if (!made) return;
  HttpRequest request = std::move(*made);
  request.headers.emplace_back("Accept", "application/json");
  request.body = payloadBodyFor(events);
  std::optional<QueryParameters> parameters;
  // Without a token the request still goes out, just without query parameters.
  if (auto token = jwtHelper_->buildJWT(JWTClaims::instance())) {
    parameters = QueryParameters{{"access_id", jwtHelper_->accessId()}, {"jwt", *token}};
  } else {
    MURRO_TRACE_ERROR("generateQueryStringParams()", "Unable to build jwt");
  }
  std::weak_ptr<SurveyMetricsUploader> weak = weak_from_this();
  // The callback holds its own copy of the batch, because the vector passed in is a temporary in
  // queueUpload.
  httpHelper_->sendRequest(std::move(request), parameters,
                           ResponseCallback([weak, events, isRetry](std::optional<std::string> data,
                                                                    std::optional<HttpResponseInfo> response,
                                                                    std::optional<std::string> error) {
                             MURRO_TRACE("sendRequest(events:request:callback:)", "Handling Http request callback");
                             if (auto self = weak.lock()) self->handleResponse(events, data, response, error, isRetry);
                           }));
}

void SurveyMetricsUploader::handleResponse(const std::vector<SurveyNotificationEvent>& events,
                                           const std::optional<std::string>& data,
                                           const std::optional<HttpResponseInfo>& response,
                                           const std::optional<std::string>& error, bool isRetry) {
  const char* function =
      isRetry ? "handleRetryResponse(events:data:response:error:)" : "handleResponse(events:data:response:error:)";
  // Only a body with no error and status 201 deletes the batch; any other status, 2xx included,
  // counts as a failure.
  if (data && !error) {
    if (response && response->statusCode == 201) {
      MURRO_TRACE(function, "Success");
      recorder_->deleteEvents(events);
      return;
    }
    if (response) {
      const std::string status = std::to_string(response->statusCode);
      MURRO_TRACE(function, isRetry ? "Metrics not uploaded...Received Status Code: " + status + "."
                                    : "Received Status Code: " + status + ". Resending request.");
    } else {
      MURRO_TRACE_ERROR(function, isRetry ? "Received non-HTTP Response when metrics request."
                                          : "Received non-HTTP Response. Resending request.");
    }
  } else {
    MURRO_TRACE_ERROR(function, isRetry ? "Error when retrying to send metrics to Survey Metrics API."
                                        : "Error sending metrics to Survey Metrics API. Resending request.");
  }
  // One resend per run; after it the events wait, stored, for the next alarm.
  if (!isRetry) buildAndSendRequest(events, true);
}

}  // namespace murro
