#include "murropellik/Tavlo.h"

#include <algorithm>

#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "app/SdkVersion.h"
#include "app/UserPerceivedLength.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "platform/Platform.h"
#include "platform/Uuid.h"
#include "platform/posix/PosixPlatform.h"
#include "surveys/NotificationReceiver.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "sdk/PellikSdk.h"

namespace murro {
namespace {

std::shared_ptr<IDefaultsStore> defaults() { return platform().defaults; }

bool needsNewUserId(std::string id) {
  id.erase(std::remove(id.begin(), id.end(), ' '), id.end());
  return id.empty() || id == "-1";
}

void startInternal(std::shared_ptr<MurroNotificationDelegate> delegate, bool sendNotifications) {
  if (Tavlo::permanentlyStopped()) {
    MURRO_TRACE("startInternal(notificationDelegate:sendNotifications:)",
                "Could not start since SDK is in permanently stopped state.");
    return;
  }
  const std::string banner =
      "User: " + AppIdentity::userId() + " | SDK: " + std::to_string(SdkVersion::number());
  MURRO_TRACE("startInternal(notificationDelegate:sendNotifications:)", banner);
  Tracer::consoleLogger().logForced(banner);
  PellikSdk::setup();
  PellikSdk::start(sendNotifications, std::move(delegate));
  AppFlags::setSdkStarted(true);
}

}  // namespace

void Tavlo::useSandbox(const std::string& sandboxDirectory) { installPlatform(makePosixPlatform(sandboxDirectory)); }

std::optional<std::string> Tavlo::useDeployment(const std::string& path) {
  auto settings = DeploymentSettings::load(path);
  if (!settings) return settings.error();
  installDeployment(std::make_shared<const DeploymentSettings>(std::move(settings).value()));
  return std::nullopt;
}

std::string Tavlo::sdkVersion() { return SdkVersion::kText; }
std::string Tavlo::userId() { return AppIdentity::userId(); }
std::string Tavlo::thirdPartyId() { return AppIdentity::thirdPartyUserId(); }

bool Tavlo::sdkStarted() { return AppFlags::sdkStarted(); }
void Tavlo::setSdkStarted(bool value) { AppFlags::setSdkStarted(value); }
bool Tavlo::permanentlyStopped() { return AppFlags::permanentlyStopped(); }
void Tavlo::setPermanentlyStopped(bool value) { AppFlags::setPermanentlyStopped(value); }

int Tavlo::start(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications) {
  auto [status, code] = PellikSdk::verifyBeforeStart("SDK Start");
  if (status == CanStartStatus::cannotStart) return static_cast<int>(code);
  if (needsNewUserId(AppIdentity::userId())) {
    defaults()->setObject(keys::kUserId, makeUuidString());
    defaults()->synchronize();
  }
  startInternal(std::move(notificationDelegate), sendNotifications);
  return static_cast<int>(TavloStartReturnCode::startedSuccessfully);
}

int Tavlo::restore(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications) {
  auto [status, code] = PellikSdk::verifyBeforeStart("SDK Restore");
  if (status == CanStartStatus::cannotStart) return static_cast<int>(code);
  if (sdkStarted()) {
    startInternal(std::move(notificationDelegate), sendNotifications);
  } else {
    MURRO_TRACE("restore(_:sendNotifications:)", "Could not restore since SDK is in stopped state.");
  }
  return static_cast<int>(TavloStartReturnCode::startedSuccessfully);
}

void Tavlo::stop() {
  PellikSdk::stop();
  setSdkStarted(false);
}

void Tavlo::userOptIn(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications) {
  MURRO_TRACE("userOptIn(_:sendNotifications:)", "");
  setPermanentlyStopped(false);
  start(std::move(notificationDelegate), sendNotifications);
}

void Tavlo::userOptOut() {
  MURRO_TRACE("userOptOut()", "");
  setPermanentlyStopped(true);
  PellikSdk::stop();
  setSdkStarted(false);
}

bool Tavlo::isUserOptedOut() { return permanentlyStopped(); }

void Tavlo::passThirdPartyUserId(const std::string& id) {
  if (userPerceivedLength(id) > 128)
    throw ThirdPartyUserIdError(ThirdPartyUserIdError::Kind::ThirdPartyUserIdExceedsMaxLength);
  defaults()->setObject(keys::kThirdPartyUserId, id);
  defaults()->synchronize();
}

void Tavlo::passDemographicData(const DemographicData& data) { data.save(); }

void Tavlo::enableSurveyNotifications() { defaults()->setBool(keys::kIsSurveyingEnabled, true); }
void Tavlo::disableSurveyNotifications() { defaults()->setBool(keys::kIsSurveyingEnabled, false); }
bool Tavlo::areSurveyNotificationsEnabled() { return AppFlags::isSurveyingEnabled(); }

void Tavlo::addNewSurveyListener(std::shared_ptr<TavloSurveyDownloadDelegate> listener) {
  SurveyAvailabilityDownloader::addListener(std::move(listener));
}

std::vector<TavloSurvey> Tavlo::getPreviouslyDownloadedSurveys() {
  return PellikSdk::getPreviouslyDownloadedSurveys(nullptr);
}

namespace {

LocalNotificationContent contentOf(const TavloNotification& notification) {
  return {notification.title, notification.body, notification.categoryIdentifier, notification.userInfo};
}

}  // namespace

bool Tavlo::userNotificationCenterDidReceive(const TavloNotificationResponse& response,
                                             std::function<void()> completionHandler) {
  auto receiver = PellikSdk::notificationReceiver();
  if (!receiver) return false;
  NotificationResponse platformResponse{response.notification.identifier, contentOf(response.notification),
                                        response.actionIdentifier};
  return receiver->userNotificationCenterDidReceive(platformResponse, completionHandler);
}

bool Tavlo::userNotificationCenterWillPresent(const TavloNotification& notification,
                                              std::function<void(TavloNotificationPresentation)> completionHandler) {
  auto receiver = PellikSdk::notificationReceiver();
  if (!receiver) return false;
  return receiver->userNotificationCenterWillPresent(contentOf(notification), completionHandler);
}

}  // namespace murro
