#pragma once
// The survey invitation as a local notification: posting it, taking it off
// the screen, and finding the one still shown.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "murropellik/TavloTypes.h"
#include "platform/Notifications.h"
#include "surveys/SurveyNotificationEventRecorder.h"

namespace murro {

// How the SDK's notifications are told apart from the host's.
inline constexpr const char* kSurveyNotificationCategory = "tavlo_survey_notification";

class INotificationSender {
 public:
  virtual ~INotificationSender() = default;
  // Posts (or replaces) the notification identified by the survey id, shown
  // `secondsInFutureToFire` from now. `posted`, when given, is called once,
  // on a platform queue, with whether the platform took the request.
  virtual void send(const std::string& surveyId, const std::string& title, const std::string& body,
                    double secondsInFutureToFire, const std::map<std::string, std::string>& extraInfo,
                    std::function<void(bool posted)> posted) = 0;
  // Takes the shown notification of this survey off the screen and records
  // it as expired; a request not yet shown stays. No survey id: nothing.
  virtual void expireSurveyNotification(const std::optional<std::string>& surveyId,
                                        const std::shared_ptr<MurroNotificationDelegate>& delegate) = 0;
  // Calls back once with the identifier of a shown survey notification, or none.
  virtual void isMurroNotificationDisplayed(std::function<void(std::optional<std::string>)> callback) = 0;
};

class NotificationSender final : public INotificationSender {
 public:
  NotificationSender(std::shared_ptr<IUserNotificationCenter> notificationCenter,
                     std::shared_ptr<ISdkEventRecorder> eventRecorder,
                     std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder);

  void send(const std::string& surveyId, const std::string& title, const std::string& body,
            double secondsInFutureToFire, const std::map<std::string, std::string>& extraInfo,
            std::function<void(bool)> posted) override;
  void expireSurveyNotification(const std::optional<std::string>& surveyId,
                                const std::shared_ptr<MurroNotificationDelegate>& delegate) override;
  void isMurroNotificationDisplayed(std::function<void(std::optional<std::string>)> callback) override;

 private:
  const std::shared_ptr<IUserNotificationCenter> center_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder_;
};

// Writes one notification outcome to both places it goes: the SDK's event
// stream (with the survey id, when there is one) and the metrics store.
void recordNotificationOutcome(ISdkEventRecorder& eventRecorder, ISurveyNotificationEventRecorder& metrics,
                               EventType type, const std::optional<std::string>& surveyId);

}  // namespace murro
