#pragma once
// Turns downloaded surveys into notifications. On every tick of its alarm
// (and when the geofence side asks), it checks that a notification may be
// sent now, asks the survey service for a survey, and posts a new
// notification, refreshes the one shown, or withdraws it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "config/Configuration.h"
#include "config/ConfigurationChangeListener.h"
#include "config/ConfigurationController.h"
#include "events/ISdkEventRecorder.h"
#include "murropellik/TavloTypes.h"
#include "scheduling/Alarms.h"
#include "scheduling/TimeHelper.h"
#include "surveys/NotificationSender.h"
#include "surveys/PermissionChecker.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyNotificationEventRecorder.h"

namespace murro {

class PeriodicSurveyNotificationScheduler final
    : public ConfigurationChangeListener,
      public ISurveyDownloadCallback,
      public std::enable_shared_from_this<PeriodicSurveyNotificationScheduler> {
 public:
  static constexpr const char* kAlarmKey = "tavlo:notification_sender:alarm";
  static constexpr const char* kDescription = "PeriodicSurveyNotificationScheduler";
  static constexpr double kSecondsToFire = 5.0;
  // A geofence answer asking for a download further ahead than this is refused.
  static constexpr std::int64_t kLongestDownloadDelay = 30 * 86400;

  PeriodicSurveyNotificationScheduler(
      std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IConfigurationController> configController,
      std::shared_ptr<IConfigurationManager> configManager, std::shared_ptr<IAlarmFactory> repeatableAlarmFactory,
      std::shared_ptr<INotificationSender> sender, std::shared_ptr<MurroNotificationDelegate> delegate,
      std::shared_ptr<ISdkEventRecorder> eventRecorder, std::shared_ptr<IPermissionChecker> permissionChecker,
      std::shared_ptr<ISurveyAvailabilityDownloader> surveyDownloader, std::shared_ptr<ITimeHelper> timeHelper,
      std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder);

  // The first start after construction or a stop registers for
  // configuration changes and starts an alarm on the persisted schedule.
  void start();
  // The alarm stops; the configuration listener stays.
  void stop();
  bool wasStarted() const;

  void onConfigChange(const Configuration& config) override;
  void didRequestNewSurveyDownload(std::optional<std::int64_t> refreshSurveyAvailabilityInSeconds) override;

  // Fetches and notifies at once, past the permission gates and quiet hours
  // (the host's test hook).
  void forceSend(bool useConfigurationSettings);
  // Posts a notification for this survey now, as a refresh of a shown one.
  void send(const Configuration& config, const ISurvey& survey, bool isRefreshing, bool useConfigurationSettings);

  // One alarm tick: the gates, quiet hours, then fetch and notify.
  void fetchAndSendSurveyIfPermitted();
  // The five gates, in order; the first that fails records why.
  bool isAbleToSendNotification();
  // The alarm's current state, for the simulator and tests.
  std::shared_ptr<IRepeatableAlarm> alarm() const;

 private:
  void fetchAndSendSurvey(Configuration config, std::optional<std::string> displayedSurveyId,
                          bool useConfigurationSettings);
  void sendNewNotification(const Configuration& config, const TavloSurvey& survey,
                           const std::optional<std::string>& displayedSurveyId, bool useConfigurationSettings);
  void refreshExistingNotification(const Configuration& config, const TavloSurvey& survey,
                                   bool useConfigurationSettings);
  void sendAndThen(const Configuration& config, const ISurvey& survey, bool isRefreshing, bool useConfigurationSettings,
                   std::function<void()> afterPosting);
  // The alarm runs on the configuration's survey notification interval: it is
  // updated to it, or stopped while the interval is 0, or made again once
  // there is one while the scheduler runs.
  void followInterval(const Configuration& config);
  // Not started; none for an interval of 0 or less.
  std::shared_ptr<IRepeatableAlarm> makeAlarm(double interval);
  void traceAlarmValues(const std::shared_ptr<IRepeatableAlarm>& alarm);
  void record(EventType type, const std::optional<std::string>& surveyId = std::nullopt);

  const std::shared_ptr<IScheduler> scheduler_;
  const std::shared_ptr<IConfigurationController> configController_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<IAlarmFactory> alarmFactory_;
  const std::shared_ptr<INotificationSender> sender_;
  const std::shared_ptr<MurroNotificationDelegate> delegate_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<IPermissionChecker> permissionChecker_;
  const std::shared_ptr<ISurveyAvailabilityDownloader> surveyDownloader_;
  const std::shared_ptr<ITimeHelper> timeHelper_;
  const std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder_;

  mutable std::mutex mutex_;
  bool wasStarted_ = false;                  // GUARDED_BY(mutex_)
  std::shared_ptr<IRepeatableAlarm> alarm_;  // GUARDED_BY(mutex_)
};

}  // namespace murro
