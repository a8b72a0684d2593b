#pragma once
// What happens when the user taps one of the SDK's survey notifications, or
// one arrives while the host is in the foreground: the host's delegate hears
// which survey was clicked, the survey page opens unless the configuration
// leaves that to the host, and the click is recorded. Notifications of other
// categories are the host's.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "murropellik/TavloTypes.h"
#include "net/HttpRequestHelper.h"
#include "platform/Notifications.h"
#include "surveys/SurveyNotificationEventRecorder.h"
#include "surveys/WebPageRedirector.h"

namespace murro {

class NotificationReceiver final {
 public:
  NotificationReceiver(std::shared_ptr<IWebPageRedirector> redirector,
                       std::shared_ptr<MurroNotificationDelegate> delegate,
                       std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                       std::shared_ptr<ISdkEventRecorder> eventRecorder,
                       std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder,
                       std::shared_ptr<IUIApplication> application);

  // True when the response was one of the SDK's; the completion handler has
  // then been called. False leaves it to the caller.
  bool userNotificationCenterDidReceive(const NotificationResponse& response,
                                        const std::function<void()>& completionHandler);
  // Same contract; an SDK notification is shown as an alert and not recorded.
  bool userNotificationCenterWillPresent(const LocalNotificationContent& content,
                                         const std::function<void(TavloNotificationPresentation)>& completionHandler);

  // A string the device can make a URL of: a scheme, then only characters a
  // URL may hold.
  static bool isParsableUrl(const std::string& text);

 private:
  void handleNotificationClick(const LocalNotificationContent& content, EventDetails eventDetails);

  const std::shared_ptr<IWebPageRedirector> redirector_;
  const std::shared_ptr<MurroNotificationDelegate> delegate_;
  const std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder_;
  const std::shared_ptr<IUIApplication> application_;
};

}  // namespace murro
