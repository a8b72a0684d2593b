/*
 * Drives the periodic survey invitation. A repeatable alarm persisted under kAlarmKey fires
 * fetchAndSendSurveyIfPermitted, which checks the configuration, opt-out and quiet hours and then
 * asks the sender which survey notification is shown. fetchAndSendSurvey checks notification
 * permission, downloads surveys and drops the expired ones; it then refreshes the shown
 * notification of the same survey, or posts a new one and withdraws the old. mutex_ guards only
 * alarm_ and wasStarted_, and every alarm call is made outside it. Each asynchronous step holds a
 * weak pointer, so a callback that runs after the scheduler is gone does nothing; the object must
 * be owned by a shared_ptr before start, since start uses shared_from_this.
 */
#include "surveys/PeriodicSurveyNotificationScheduler.h"

#include <climits>

#include <nlohmann/json.hpp>

#include "app/AppClock.h"
#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"

namespace murro {
namespace {

constexpr const char* kTickFunction = "fetchAndSendSurveyIfPermitted()";
constexpr const char* kFetchFunction = "fetchAndSendSurvey(with:displayedSurveyId:useConfigurationSettings:)";

// A configured quiet hour as the time helper takes it; one past what an int
// holds is no hour at all, which the helper reads as no window.
std::optional<int> hourOf(const std::optional<std::int64_t>& value) {
  // A value outside int range becomes no hour instead of being truncated, and so does a missing
  // one.
  if (!value || *value < INT_MIN || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<std::int64_t> restrictedHour(const Configuration& config,
                                           std::optional<std::int64_t> NotificationConfigSettings::*member) {
  // A configured value counts whenever it is present, even 0; only an absent one falls back to the
  // default configuration, which is rebuilt on each call and may itself have no hour.
  if (config.notificationSettings && (*config.notificationSettings).*member)
    return (*config.notificationSettings).*member;
  const Configuration fallback = ConfigurationManager::defaultConfiguration();
  if (fallback.notificationSettings) return (*fallback.notificationSettings).*member;
  return std::nullopt;
}

// A survey past the end of its invitation or of the survey itself is no
// longer to be taken: inviting the user to it would open a closed page.
bool hasExpired(const TavloSurvey& survey, Date now) {
  // Both expiry fields are epoch milliseconds, and a time equal to now counts as expired. Example:
  // with now at 1,000 ms, an inviteExpirationUtcMs of 1,000 expires the survey and 1,001 does not;
  // a missing field never expires it.
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  auto past = [nowMs](const std::optional<std::int64_t>& at) { return at && *at <= nowMs; };
  return past(survey.inviteExpirationUtcMs()) || past(survey.expirationDateUtcMs());
}

}  // namespace

PeriodicSurveyNotificationScheduler::PeriodicSurveyNotificationScheduler(
    std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IConfigurationController> configController,
    std::shared_ptr<IConfigurationManager> configManager, std::shared_ptr<IAlarmFactory> repeatableAlarmFactory,
    std::shared_ptr<INotificationSender> sender, std::shared_ptr<MurroNotificationDelegate> delegate,
    std::shared_ptr<ISdkEventRecorder> eventRecorder, std::shared_ptr<IPermissionChecker> permissionChecker,
    std::shared_ptr<ISurveyAvailabilityDownloader> surveyDownloader, std::shared_ptr<ITimeHelper> timeHelper,
    std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder)
    : scheduler_(std::move(scheduler)),
      configController_(std::move(configController)),
      configManager_(std::move(configManager)),
      alarmFactory_(std::move(repeatableAlarmFactory)),
      sender_(std::move(sender)),
      delegate_(std::move(delegate)),
      eventRecorder_(std::move(eventRecorder)),
      permissionChecker_(std::move(permissionChecker)),
      surveyDownloader_(std::move(surveyDownloader)),
      timeHelper_(std::move(timeHelper)),
      notificationEventRecorder_(std::move(notificationEventRecorder)) {}

void PeriodicSurveyNotificationScheduler::start() {
  MURRO_TRACE("start()", "");
  bool firstStart = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first start after construction or after stop registers for configuration changes
    // and builds a new alarm; later starts just start the existing one.
    firstStart = !wasStarted_;
    wasStarted_ = true;
  }
  if (firstStart) {
    configManager_->addToConfigurationChangeCallBack(shared_from_this());
    // A stopped alarm is final; the new one takes up the schedule the old one
    // persisted under the same key, so a restart neither fires early nor late.
    auto alarm = makeAlarm(configManager_->getConfiguration().getSurveyNotificationInterval());
    std::shared_ptr<IRepeatableAlarm> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The swap happens under the lock, and the old alarm is stopped only after the lock is
      // released.
      previous = std::exchange(alarm_, alarm);
    }
    if (previous) previous->stop();
  }
  // The alarm is read again under the lock, since followInterval on another thread may have
  // replaced or cleared it; with no alarm, nothing is started.
  if (auto alarm = this->alarm()) alarm->start();
  // A configuration applied while the alarm was being made (at a first start
  // the device-info answer's, on the request's thread) found no alarm to
  // update; the alarm takes up what is held now.
  followInterval(configManager_->getConfiguration());
  // Traced after followInterval, so the values shown reflect any interval change it just applied.
  traceAlarmValues(this->alarm());
}

std::shared_ptr<IRepeatableAlarm> PeriodicSurveyNotificationScheduler::makeAlarm(double interval) {
  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  // The alarm holds only a weak pointer: it never keeps the scheduler alive, and a firing after
  // destruction does nothing.
  return alarmFactory_->createRepeatable(platform().defaults, kAlarmKey, interval, scheduler_, [weak] {
    if (auto self = weak.lock()) self->fetchAndSendSurveyIfPermitted();
  });
}

void PeriodicSurveyNotificationScheduler::stop() {
  std::shared_ptr<IRepeatableAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // alarm_ is kept, not cleared, so a configuration change can still update the stopped alarm's
    // interval; the next start replaces it.
    wasStarted_ = false;
    alarm = alarm_;
  }
  if (alarm) alarm->stop();
}

bool PeriodicSurveyNotificationScheduler::wasStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wasStarted_;
}

std::shared_ptr<IRepeatableAlarm> PeriodicSurveyNotificationScheduler::alarm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alarm_;
}

void PeriodicSurveyNotificationScheduler::traceAlarmValues(const std::shared_ptr<IRepeatableAlarm>& alarm) {
  if (!alarm) {
    MURRO_TRACE("traceAlarmValues(_:)", "no alarm to trace");
    return;
  }
  // ordered_json keeps the keys in insertion order in the trace.
  nlohmann::ordered_json values;
  values["next_fire_date"] = Tracer::convertToString(alarm->fireDate());
  values["last_fire_date"] = Tracer::convertToString(alarm->lastFireDate());
  values["interval"] = secondsText(configManager_->getConfiguration().getSurveyNotificationInterval());
  MURRO_TRACE("traceAlarmValues(_:)", values.dump());
}

// Called by the configuration manager once start has registered this object.
void PeriodicSurveyNotificationScheduler::onConfigChange(const Configuration& config) { followInterval(config); }

void PeriodicSurveyNotificationScheduler::followInterval(const Configuration& config) {
  const char* function = "onConfigChange(_:)";
  const double interval = config.getSurveyNotificationInterval();
  std::shared_ptr<IRepeatableAlarm> alarm;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alarm = alarm_;
    started = wasStarted_;
  }
  // !(interval > 0) also catches NaN, so an interval that is not a number switches notifications
  // off as well.
  if (!(interval > 0)) {
    // A notification interval of 0 (with no refresh hours) switches the
    // notifications off. An alarm updated to it would be due again at once
    // after every firing: stop it instead, until an interval comes back.
    if (alarm) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // alarm_ is cleared only if no other thread replaced it meanwhile; the captured alarm is
        // stopped either way.
        if (alarm_ == alarm) alarm_.reset();
      }
      alarm->stop();
    }
    MURRO_TRACE(function, "Survey notifications are off: no alarm for an interval of " + secondsText(interval));
    return;
  }
  if (!alarm) {
    // Not started and no alarm: there is nothing to follow, and the next start reads the
    // configuration itself.
    if (!started) {
      MURRO_TRACE(function, "alarm is nil");
      return;
    }
    // Started while the notifications were off: they are back on.
    auto made = makeAlarm(interval);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // If another thread installed an alarm or stopped the scheduler while this one was being
      // built, the new alarm is dropped without being started.
      if (alarm_ || !wasStarted_) return;  // a start or stop got in between
      alarm_ = made;
    }
    made->start();
    MURRO_TRACE(function, "Updated alarm interval to: " + secondsText(interval));
    return;
  }
  // updateInterval runs only on a real change, so a repeated identical configuration leaves the
  // schedule alone.
  if (alarm->interval() != interval) {
    alarm->updateInterval(interval);
    MURRO_TRACE(function, "Updated alarm interval to: " + secondsText(interval));
  }
}

void PeriodicSurveyNotificationScheduler::didRequestNewSurveyDownload(
    std::optional<std::int64_t> refreshSurveyAvailabilityInSeconds) {
  // No delay in the answer means no extra download is scheduled.
  if (!refreshSurveyAvailabilityInSeconds) return;
  const std::int64_t seconds = *refreshSurveyAvailabilityInSeconds;
  // The delay comes from the survey service's answer: a negative or absurdly
  // long one is refused rather than run at once or overflow the clock.
  if (seconds < 0 || seconds > kLongestDownloadDelay) {
    MURRO_TRACE_ERROR("didRequestNewSurveyDownload(refreshSurveyAvailabilityInSeconds:)",
                      "Ignoring a survey download request " + std::to_string(seconds) + " seconds ahead.");
    return;
  }
  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  // One extra attempt, apart from the alarm, runs on the main queue after the delay and passes
  // through the same checks as an alarm firing.
  platform().dispatch->mainQueue()->asyncAfter(AppClock::now() + std::chrono::seconds(seconds), [weak] {
    auto self = weak.lock();
    if (!self) return;
    MURRO_TRACE("didRequestNewSurveyDownload(refreshSurveyAvailabilityInSeconds:)",
                "Attempting to fetch and send survey");
    self->fetchAndSendSurveyIfPermitted();
  });
}

void PeriodicSurveyNotificationScheduler::record(EventType type, const std::optional<std::string>& surveyId) {
  recordNotificationOutcome(*eventRecorder_, *notificationEventRecorder_, type, surveyId);
}

bool PeriodicSurveyNotificationScheduler::isAbleToSendNotification() {
  const Configuration config = configManager_->getConfiguration();
  // An inactive or unknown SDK state blocks without recording anything; each later refusal is
  // recorded with its own event type.
  if (!config.isSdkActive.value_or(false)) return false;
  if (!AppFlags::isSurveyingEnabled()) {
    record(EventType::notificationBlockedOptedOut);
    return false;
  }
  // Only an explicit 0 blocks; an absent notificationInterval passes this check.
  if (config.notificationInterval && *config.notificationInterval == 0) {
    MURRO_TRACE("isAbleToSendNotification()", "Notification_interval not set in configuration.");
    record(EventType::notificationIntervalsNotSet);
    return false;
  }
  // Unlike the interval, the refresh hours must be present and non-zero.
  if (!config.notificationSettings || !config.notificationSettings->refreshIntervalHours ||
      *config.notificationSettings->refreshIntervalHours == 0) {
    MURRO_TRACE("isAbleToSendNotification()",
                "Refresh_interval_hours not set in configuration's notificationSettings object.");
    record(EventType::notificationRefreshIntervalNotSet);
    return false;
  }
  // An absent body passes; only a body set to the empty string blocks.
  if (config.notificationBody && config.notificationBody->empty()) {
    MURRO_TRACE("isAbleToSendNotification()", "Notification body not set in config.");
    record(EventType::notificationBlockedInvalid);
    return false;
  }
  return true;
}

void PeriodicSurveyNotificationScheduler::fetchAndSendSurveyIfPermitted() {
  if (!isAbleToSendNotification()) return;
  // The configuration is read again, and this one snapshot travels through every callback, so the
  // whole attempt uses one configuration even if it changes meanwhile.
  Configuration config = configManager_->getConfiguration();
  const auto start = restrictedHour(config, &NotificationConfigSettings::restrictedStartTimeHour);
  const auto end = restrictedHour(config, &NotificationConfigSettings::restrictedEndTimeHour);
  // Quiet hours are tested against the current time before any platform or network call is made.
  if (timeHelper_->isWithinRestrictedTimeWindow(AppClock::now(), hourOf(start), hourOf(end))) {
    MURRO_TRACE(kTickFunction, "Can't send survey notification within restricted time window.");
    return;
  }
  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  // The displayed id later decides between refreshing and replacing; false keeps the survey's own
  // URL and description.
  sender_->isMurroNotificationDisplayed([weak, config = std::move(config)](std::optional<std::string> displayed) {
    if (auto self = weak.lock()) self->fetchAndSendSurvey(config, std::move(displayed), false);
  });
}

void PeriodicSurveyNotificationScheduler::forceSend(bool useConfigurationSettings) {
  MURRO_TRACE("forceSend(useConfigurationSettings:)", "Triggering survey notification.");
  Configuration config = configManager_->getConfiguration();
  // forceSend skips isAbleToSendNotification, the quiet hours and the displayed-notification
  // lookup, though permission and download still apply. A missing or empty body is replaced by a
  // placeholder naming the app id.
  if (!config.notificationBody || config.notificationBody->empty()) {
    config.notificationBody = "No notification body set up for " + AppIdentity::appId() + ". Please contact Tavlo.";
  }
  // With no displayed id, a new notification is always posted and nothing is withdrawn afterwards.
  fetchAndSendSurvey(std::move(config), std::nullopt, useConfigurationSettings);
}

void PeriodicSurveyNotificationScheduler::fetchAndSendSurvey(Configuration config,
                                                             std::optional<std::string> displayedSurveyId,
                                                             bool useConfigurationSettings) {
  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  permissionChecker_->areNotificationPermissionsGranted([weak, config = std::move(config),
                                                         displayedSurveyId = std::move(displayedSurveyId),
                                                         useConfigurationSettings](bool granted) {
    auto self = weak.lock();
    if (!self) return;
    // A denied permission is recorded and nothing is downloaded.
    if (!granted) {
      self->record(EventType::notificationBlockedPermissionDenied);
      return;
    }
    self->surveyDownloader_->fetchSurvey(
        [weak, config, displayedSurveyId, useConfigurationSettings](SurveyFetchResult result) {
          auto self = weak.lock();
          if (!self) return;
          if (!result.ok()) {
            // The shown notification stays: a failed download says nothing
            // about whether its survey is still open.
            MURRO_TRACE_ERROR(kFetchFunction, describe(result.error()));
            return;
          }
          std::vector<TavloSurvey> open;
          // An absent survey list is treated like an empty one.
          if (const auto& surveys = result.value()) {
            const Date now = AppClock::now();
            for (const auto& survey : *surveys)
              if (!hasExpired(survey, now)) open.push_back(survey);
            if (open.size() < surveys->size())
              MURRO_TRACE(kFetchFunction, "Passing over " + std::to_string(surveys->size() - open.size()) +
                                              " surveys past their expiration.");
          }
          // Nothing open means the shown invitation, if any, is withdrawn and recorded as expired;
          // with no displayed id, expireSurveyNotification does nothing.
          if (open.empty()) {
            MURRO_TRACE(kFetchFunction, "No survey found for user.");
            self->sender_->expireSurveyNotification(displayedSurveyId, self->delegate_);
            return;
          }
          MURRO_TRACE(kFetchFunction, "Sending Survey");
          // Only the first open survey, in the downloaded order, is offered.
          const TavloSurvey& survey = open.front();
          // For the same survey id, posting again under that identifier replaces the shown
          // notification; for any other, a new one is posted and the old one withdrawn.
          if (displayedSurveyId && *displayedSurveyId == survey.surveyId()) {
            self->refreshExistingNotification(config, survey, useConfigurationSettings);
          } else {
            self->sendNewNotification(config, survey, displayedSurveyId, useConfigurationSettings);
          }
        });
  });
}

void PeriodicSurveyNotificationScheduler::sendNewNotification(const Configuration& config, const TavloSurvey& survey,
                                                              const std::optional<std::string>& displayedSurveyId,
                                                              bool useConfigurationSettings) {
  // Returns without posting or recording anything when this configuration combination holds.
  if (ConfigurationManager::isRTSEnabled() && !ConfigurationManager::isRTSNotificationsEnabled()) return;
  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  const std::string surveyId = survey.surveyId();
  // The sent outcome is recorded and the previous notification withdrawn only after the platform
  // accepts the new one, so a refused post leaves the old one on screen.
  sendAndThen(config, survey, false, useConfigurationSettings, [weak, surveyId, displayedSurveyId] {
    auto self = weak.lock();
    if (!self) return;
    self->record(EventType::notificationSent, surveyId);
    self->sender_->expireSurveyNotification(displayedSurveyId, self->delegate_);
  });
}

void PeriodicSurveyNotificationScheduler::refreshExistingNotification(const Configuration& config,
                                                                      const TavloSurvey& survey,
                                                                      bool useConfigurationSettings) {
  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  const std::string surveyId = survey.surveyId();
  // A refresh records notificationRefreshed and withdraws nothing, since the new request replaces
  // the old one under the same id.
  sendAndThen(config, survey, true, useConfigurationSettings, [weak, surveyId] {
    if (auto self = weak.lock()) self->record(EventType::notificationRefreshed, surveyId);
  });
}

void PeriodicSurveyNotificationScheduler::send(const Configuration& config, const ISurvey& survey, bool isRefreshing,
                                               bool useConfigurationSettings) {
  // No follow-up runs; apart from the delegate call for a new post, nothing is recorded.
  sendAndThen(config, survey, isRefreshing, useConfigurationSettings, nullptr);
}

// What follows a posting (the outcome's records, the delegate, withdrawing
// the old notification) waits for the platform to take the request: a
// notification it refused was never shown and must not count as sent.
void PeriodicSurveyNotificationScheduler::sendAndThen(const Configuration& config, const ISurvey& survey,
                                                      bool isRefreshing, bool useConfigurationSettings,
                                                      std::function<void()> afterPosting) {
  // survey_id is always present, and the receiver refuses a tap without it.
  std::map<std::string, std::string> userInfo{{"survey_id", survey.surveyId()}};
  if (!useConfigurationSettings) {
    userInfo["survey_url"] = survey.surveyUrl();
  } else if (config.notificationUrl) {
    userInfo["survey_url"] = *config.notificationUrl;
  }
  // Copied into userInfo so the receiver skips its own redirect when the configuration names
  // another handler.
  if (config.notificationRedirectHandler)
    userInfo["tavlo:notificationRedirectHandler"] = *config.notificationRedirectHandler;
  std::string body = survey.surveyDescription();
  // Example: an empty description with a configured body "Take our survey" gives that body. With
  // useConfigurationSettings, the configured body wins even over a non-empty description, and an
  // absent body gives empty text.
  if (body.empty() || useConfigurationSettings) body = config.notificationBody.value_or("");

  std::weak_ptr<PeriodicSurveyNotificationScheduler> weak = weak_from_this();
  sender_->send(survey.surveyId(), survey.surveyTitle(), body, kSecondsToFire, userInfo,
                [weak, isRefreshing, afterPosting = std::move(afterPosting)](bool posted) {
                  auto self = weak.lock();
                  if (!self || !posted) return;
                  // The delegate hears notificationSent only for a new post, never for a refresh,
                  // and before the follow-up runs.
                  if (!isRefreshing && self->delegate_) self->delegate_->notificationSent();
                  if (afterPosting) afterPosting();
                });
}

}  // namespace murro
