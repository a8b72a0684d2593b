#pragma once
// The coordinator behind the facade: the start checks, building and starting
// the component graph, and following the remote on/off switch.
#include <memory>
#include <string>
#include <utility>

#include "config/ConfigurationChangeListener.h"
#include "murropellik/TavloTypes.h"
#include "surveys/SurveyRecorder.h"

namespace murro {

class IScheduler;
class ISurveyNotificationEventRecorder;
class IVisitControlledStrategy;
class NotificationReceiver;
class PeriodicSurveyNotificationScheduler;

enum class CanStartStatus { canStart, cannotStart };

// Starts and stops collection when the configuration's isSdkActive changes.
class PellikSdkEventSync final : public ConfigurationChangeListener {
 public:
  void onConfigChange(const Configuration& config) override;
  bool followsRemoteSwitch() const override { return true; }
};

class PellikSdk {
 public:
  PellikSdk() = delete;

  static std::pair<CanStartStatus, TavloStartReturnCode> verifyBeforeStart(const std::string& functionName);
  static void setup();
  static void start(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> notificationDelegate);
  static void stop();
  // For a process that is exiting (ProcessShutdown): collection and its
  // timers stop as in stop(), but no stopped event is recorded, since the
  // user stopped nothing, and nothing starts again in this process.
  static void haltForExit();
  // Whether setup() has built and started the component graph in this process.
  static bool wasSetUp();

  static bool isStarted();

  // Builds the survey notification side and starts its alarm, replacing (and
  // stopping) what an earlier start built.
  static void setupNotificationSending(std::shared_ptr<IScheduler> scheduler,
                                       std::shared_ptr<MurroNotificationDelegate> notificationDelegate,
                                       std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder);
  // None until a start with notifications.
  static std::shared_ptr<PeriodicSurveyNotificationScheduler> notificationScheduler();
  static std::shared_ptr<NotificationReceiver> notificationReceiver();
  // Posts a notification for this survey now, as a refresh, without the
  // sending rules; nothing without a notification scheduler.
  static void triggerLocalNotification(const TavloSurvey& survey);
  // The host's end-to-end data check (runs on the SDK queue): a forced
  // configuration pull, a synthetic visit and its sensor pull, then the
  // visit's annotated files uploaded into "verification/events_raw".
  static void sendFakeVisit();
  // From `surveyRecorder`, or from the process's survey store when none is given.
  static std::vector<TavloSurvey> getPreviouslyDownloadedSurveys(std::shared_ptr<ISurveyRecorder> surveyRecorder);
  static std::shared_ptr<PellikSdkEventSync> eventSync();

  // The configuration's remote on/off switch, read here and nowhere else.
  // Following it runs collection only on an explicit "active": an answer
  // without the switch stops it. A start is refused only on an explicit "not
  // active", so a configuration that never said anything does not block the
  // host's own start.
  static bool remoteSwitchIsOn(const Configuration& config);
  static bool remoteSwitchForbidsStart(const Configuration& config);
  // Starts collection with these arguments when the switch is on, stops it
  // otherwise. Every answer that carries the switch ends here.
  static void followRemoteSwitch(const Configuration& config, bool sendNotifications,
                                 std::shared_ptr<MurroNotificationDelegate> notificationDelegate);

  // "SDK[463" + text; the caller's text begins with "]".
  static void consoleMessage(const std::string& text);
};

}  // namespace murro
