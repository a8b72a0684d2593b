#pragma once
// What happens when the user taps one of the SDK's survey notifications, or
// one arrives while the host is in the foreground: the host's delegate hears
// which survey was clicked, the survey page opens unless the configuration
// leaves that to the host, and the click is recorded. Notifications of other
// categories are the host's.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

  // The host's way in. True when the response was one of the SDK's; the
  // completion handler has then been called. False leaves it to the caller.
  // A tap the platform has already brought (or brings within a minute) is
  // handled once, whichever of the two comes first.
  bool userNotificationCenterDidReceive(const NotificationResponse& response,
                                        const std::function<void()>& completionHandler);
  // The platform's way in: a tap on a notification the SDK posted, heard
  // from the notification center directly.
  void platformDidReceive(const NotificationResponse& response);
  // Same contract; an SDK notification is shown as an alert and not recorded.
  bool userNotificationCenterWillPresent(const LocalNotificationContent& content,
                                         const std::function<void(TavloNotificationPresentation)>& completionHandler);

  // A string the device can make a URL of: a scheme, then only characters a
  // URL may hold.
  static bool isParsableUrl(const std::string& text);

 private:
  enum class TapSource { host, platform };
  // True the first time a tap is heard; false when it is the one already
  // heard from the other source, which then is forgotten.
  bool isNewTap(const std::string& identifier, TapSource source);
  bool receive(const NotificationResponse& response, const std::function<void()>& completionHandler, TapSource source);
  void handleNotificationClick(const LocalNotificationContent& content, EventDetails eventDetails);

  struct HeardTap {
    std::string identifier;
    TapSource source;
    Date at;
  };
  std::mutex tapsMutex_;
  std::deque<HeardTap> unpairedTaps_;  // GUARDED_BY(tapsMutex_), oldest first

  const std::shared_ptr<IWebPageRedirector> redirector_;
  const std::shared_ptr<MurroNotificationDelegate> delegate_;
  const std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder_;
  const std::shared_ptr<IUIApplication> application_;
};

}  // namespace murro
