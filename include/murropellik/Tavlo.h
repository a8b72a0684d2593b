#pragma once
// The SDK's facade: everything a host app calls. All members are static and
// may be called from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/Export.h"
#include "murropellik/TavloSurvey.h"
#include "murropellik/TavloTypes.h"
#include "murropellik/Version.h"

namespace murro {

class MURRO_API Tavlo {
 public:
  Tavlo() = delete;

  // Host set-up on Linux: run the SDK on the real platform inside this
  // sandbox directory (Info.plist, Library/, Documents/). Call before start.
  static void useSandbox(const std::string& sandboxDirectory);
  // Loads the deployment settings file (service hosts, keys, identifiers) and
  // makes it the SDK's. Call before start. Returns the error text when the
  // file cannot be read or is not valid; the previous settings then stay.
  static std::optional<std::string> useDeployment(const std::string& path);

  static std::string sdkVersion();  // MURROPELLIK_VERSION
  static std::string userId();
  static std::string thirdPartyId();

  static bool sdkStarted();
  static void setSdkStarted(bool value);
  static bool permanentlyStopped();
  static void setPermanentlyStopped(bool value);

  // Return a TavloStartReturnCode raw value: 0, 3, 4, 7 or 12.
  static int start(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications);
  static int restore(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications);
  static void stop();

  static void userOptIn(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications);
  static void userOptOut();
  static bool isUserOptedOut();

  // Throws ThirdPartyUserIdError (ThirdPartyUserIdExceedsMaxLength) past 128 characters.
  static void passThirdPartyUserId(const std::string& id);
  static void passDemographicData(const DemographicData& data);

  static void enableSurveyNotifications();
  static void disableSurveyNotifications();
  static bool areSurveyNotificationsEnabled();

  // Every survey the SDK downloads from now on reaches `listener` too, on an
  // SDK thread. Listeners are kept for the process's life; one added twice
  // hears twice.
  static void addNewSurveyListener(std::shared_ptr<TavloSurveyDownloadDelegate> listener);
  // The surveys of the last download, from the SDK's database (also before
  // any start).
  static std::vector<TavloSurvey> getPreviouslyDownloadedSurveys();

  // For a host that receives every notification itself and passes the SDK's
  // on (the SDK hears taps on its own notifications without them). True when
  // the notification was the SDK's and the completion handler has been
  // called; false when it is the host's (or the SDK was not started with
  // notifications), and the host completes it.
  static bool userNotificationCenterDidReceive(const TavloNotificationResponse& response,
                                               std::function<void()> completionHandler);
  // Same rule for a notification arriving while the host is in the foreground.
  static bool userNotificationCenterWillPresent(
      const TavloNotification& notification,
      std::function<void(TavloNotificationPresentation)> completionHandler);
};

}  // namespace murro
