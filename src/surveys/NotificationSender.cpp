/*
 * Posts and withdraws the survey invitation through the platform notification center and reports
 * the outcomes. send builds a request keyed by the survey id and marked with the SDK's category,
 * and the center's completion tells the caller whether the request was taken.
 * expireSurveyNotification removes only notifications already on screen. Outcomes go through
 * recordNotificationOutcome, which writes to the event stream first and then to the metrics store.
 */
#include "surveys/NotificationSender.h"

#include <cmath>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

// A delay the platform can schedule: whole seconds, never negative; a value
// that is not a number, or beyond a year, shows the notification at once
// rather than never.
std::chrono::seconds triggerDelay(double seconds) {
  // 366 days in seconds, 31,622,400. Examples: 2.5 rounds to 3 s and 0.4 to 0 s; -1 and NaN give 0
  // s; 31,622,401 gives 0 s rather than being clamped to the limit.
  constexpr double kLongest = 366.0 * 86400;
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kLongest) return std::chrono::seconds(0);
  return std::chrono::seconds(std::llround(seconds));
}

}  // namespace

void recordNotificationOutcome(ISdkEventRecorder& eventRecorder, ISurveyNotificationEventRecorder& metrics,
                               EventType type, const std::optional<std::string>& surveyId) {
  EventDetails details;
  // With no survey id the event goes out with empty details, while the metrics entry keeps the
  // empty optional.
  if (surveyId) details["survey_id"] = PlistValue(*surveyId);
  eventRecorder.write(type, std::move(details));
  metrics.write(SurveyNotificationEvent(type, AppClock::now(), surveyId));
}

NotificationSender::NotificationSender(std::shared_ptr<IUserNotificationCenter> notificationCenter,
                                       std::shared_ptr<ISdkEventRecorder> eventRecorder,
                                       std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder)
    : center_(std::move(notificationCenter)),
      eventRecorder_(std::move(eventRecorder)),
      notificationEventRecorder_(std::move(notificationEventRecorder)) {}

void NotificationSender::send(const std::string& surveyId, const std::string& title, const std::string& body,
                              double secondsInFutureToFire, const std::map<std::string, std::string>& extraInfo,
                              std::function<void(bool)> posted) {
  LocalNotificationRequest request;
  // Keying the request by survey id means a later send for the same survey replaces this one
  // instead of adding a second.
  request.identifier = surveyId;
  // The category marks the notification as the SDK's; NotificationReceiver and
  // isMurroNotificationDisplayed both test it.
  request.content = {title, body, kSurveyNotificationCategory, extraInfo};
  request.triggerAfter = triggerDelay(secondsInFutureToFire);
  center_->add(std::move(request), [posted = std::move(posted)](std::optional<std::string> error) {
    MURRO_TRACE("send(withSurveyId:title:body:secondsInFutureToFire:extraInfo:)", "Notification sent.");
    if (error) {
      MURRO_TRACE_ERROR("send(withSurveyId:title:body:secondsInFutureToFire:extraInfo:)",
                        "Unable to send notification: " + *error);
    }
    // Called with true only when the center reported no error; a null callback is skipped.
    if (posted) posted(!error);
  });
}

void NotificationSender::expireSurveyNotification(const std::optional<std::string>& surveyId,
                                                  const std::shared_ptr<MurroNotificationDelegate>& delegate) {
  if (!surveyId) {
    MURRO_TRACE("expireSurveyNotification(_:delegate:)", "SurveyId nil - ignoring expire request.");
    return;
  }
  // The delegate is told before removal, and the expired outcome is recorded whether or not a
  // notification with that id was on screen.
  if (delegate) delegate->notificationsWillBeRemoved();
  center_->removeDeliveredNotifications({*surveyId});
  recordNotificationOutcome(*eventRecorder_, *notificationEventRecorder_, EventType::notificationExpired, surveyId);
}

void NotificationSender::isMurroNotificationDisplayed(std::function<void(std::optional<std::string>)> callback) {
  center_->getDeliveredNotifications([callback = std::move(callback)](std::vector<DeliveredNotification> shown) {
    // The first SDK notification in the center's order is reported; any others are not.
    for (const auto& notification : shown) {
      if (notification.content.categoryIdentifier == kSurveyNotificationCategory) {
        callback(notification.identifier);
        return;
      }
    }
    callback(std::nullopt);
  });
}

}  // namespace murro
