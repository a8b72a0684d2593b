#pragma once
// Every eight hours, sends the stored notification events to the
// survey-metrics service ("/survey/metrics"), folded per survey into the
// timestamps it expects, in batches of 50 events. Only a 201 answer counts:
// its batch is deleted. Any other outcome gets one resend with a fresh body
// and token; after that the batch waits, stored, for the next run. Events
// are never dropped for failing to upload.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigurationChangeListener.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"
#include "surveys/SurveyNotificationEventRecorder.h"

namespace murro {

class ISurveyMetricsUploader {
 public:
  virtual ~ISurveyMetricsUploader() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class SurveyMetricsUploader final : public ISurveyMetricsUploader,
                                    public std::enable_shared_from_this<SurveyMetricsUploader> {
 public:
  static constexpr const char* kAlarmKey = "tavlo:notification_uploader:alarm";
  static constexpr double kInterval = 28800;  // seconds
  static constexpr std::size_t kBatchSize = 50;
  static constexpr const char* kMetricsPath = "/survey/metrics";

  SurveyMetricsUploader(std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IAlarmFactory> alarmFactory,
                        std::shared_ptr<IHttpRequestHelper> httpHelper,
                        std::shared_ptr<IOperationDispatcher> dispatcher,
                        std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder,
                        std::shared_ptr<IConfigurationManager> configManager, std::shared_ptr<IJWTHelper> jwtHelper);

  // Starts the eight-hour alarm (replacing an earlier one).
  void start() override;
  // Stops the alarm; stored events stay for a later start.
  void stop() override;
  // One run now, as the alarm makes it: every stored event, batch by batch.
  void queueUpload();

  // The request body for one batch: a member per survey id with
  // "notification_method_id" and the sent, clicked and canceled timestamps
  // ("yyyy-MM-dd HH:mm:ss", UTC) the batch holds for it.
  std::string payloadBodyFor(const std::vector<SurveyNotificationEvent>& events) const;

 private:
  void buildAndSendRequest(const std::vector<SurveyNotificationEvent>& events, bool isRetry);
  void handleResponse(const std::vector<SurveyNotificationEvent>& events, const std::optional<std::string>& data,
                      const std::optional<HttpResponseInfo>& response, const std::optional<std::string>& error,
                      bool isRetry);

  const std::shared_ptr<IScheduler> scheduler_;
  const std::shared_ptr<IAlarmFactory> alarmFactory_;
  const std::shared_ptr<IHttpRequestHelper> httpHelper_;
  const std::shared_ptr<IOperationDispatcher> dispatcher_;
  const std::shared_ptr<ISurveyNotificationEventRecorder> recorder_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<IJWTHelper> jwtHelper_;
  std::mutex alarmMutex_;
  std::shared_ptr<IRepeatableAlarm> alarm_;  // GUARDED_BY(alarmMutex_)
};

}  // namespace murro
