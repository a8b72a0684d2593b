#include "murropellik/Tavlo.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "app/SdkVersion.h"
#include "base/Utf8.h"
#include "base/Uuid.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "platform/HostLog.h"
#include "platform/Platform.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/SandboxLock.h"
#include "sdk/DataEraser.h"
#include "sdk/DeviceLocationSetup.h"
#include "sdk/PellikSdk.h"
#include "sdk/ProcessShutdown.h"
#include "sdk/ThirdPartyUserId.h"
#include "surveys/NotificationReceiver.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyRecorder.h"

namespace murro {
namespace {

std::shared_ptr<IDefaultsStore> defaults() { return platform().defaults; }

// A Linux host chooses its sandbox before anything else. Until it has (a
// simulator or a test installs a platform of its own), calls that need one
// are refused, rather than the SDK making Documents/ and Library/ in whatever
// directory the host happens to run in. Said once per process.
bool sandboxChosen(const char* call) {
  if (hasPlatform()) return true;
  static std::once_flag said;
  std::call_once(said, [call] {
    const std::string line =
        std::string("MurroPellikLib: ") + call + " refused: no sandbox was chosen; call Tavlo::useSandbox first";
    if (!routeHostLog(LogLevel::warning, line)) std::fprintf(stderr, "%s\n", line.c_str());
  });
  return false;
}

// After a shutdown nothing starts in this process: the host is exiting, and
// a start now would run sensors and timers nobody waits for.
bool shutDown(const char* call) {
  if (!ProcessShutdown::begun()) return false;
  MURRO_TRACE(call, "Refused: the SDK was shut down in this process");
  return true;
}

bool usableText(const std::string& text, std::size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes || !isWellFormedUtf8(text)) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The platform of a sandbox this process may write: another process's is
// refused, and what older versions left readable by others is narrowed.
Result<std::shared_ptr<Platform>> claimSandbox(const std::string& directory, std::optional<HostApp> app) {
  auto lock = lockSandbox(directory);
  if (!lock) return fail(lock.error());
  tightenSandboxModes(directory);
  auto chosen = makePosixPlatform(directory, std::move(app));
  chosen->sandboxLock = std::move(lock).value();
  return chosen;
}

std::optional<std::string> chooseSandbox(const std::string& directory, std::optional<HostApp> app) {
  if (app) {
    // The id names the defaults file; neither may carry what a file name or
    // a log line cannot.
    if (!usableText(app->identifier, 255) || app->identifier.find('/') != std::string::npos)
      return std::string("the app identifier must be 1 to 255 bytes of UTF-8 without '/' or control characters");
    if (!usableText(app->version, 255))
      return std::string("the app version must be 1 to 255 bytes of UTF-8 without control characters");
  }
  if (directory.empty()) return std::string("no sandbox directory was given");
  std::string wanted = posixFileSystem()->absolutePath(directory);
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  if (hasPlatform()) {
    // The same sandbox again (a host that sets up at every entry point) is
    // no change at all.
    const std::string current = posixFileSystem()->absolutePath(platform().files->sandboxDirectory());
    if (current == wanted && (!app || platform().device->bundleIdentifier() == app->identifier)) return std::nullopt;
  }
  // Checked before anything is made in the new directory: a refusal changes nothing.
  if (platformPinned())
    return "the SDK already runs in " + platform().files->sandboxDirectory() +
           "; a sandbox is chosen before the first start of a process";
  if (auto problem = prepareSandbox(wanted)) return problem;
  auto chosen = claimSandbox(wanted, std::move(app));
  if (!chosen) return chosen.error();
  if (!replaceUnpinnedPlatform(std::move(chosen).value()))
    return std::string("the SDK started meanwhile; its sandbox stays");
  return std::nullopt;
}

// After an erase the process's components still hold the erased state;
// only the next launch starts afresh.
bool startRefusedAfterErase(const char* call, int& code) {
  if (!userDataErased()) return false;
  static std::once_flag said;
  std::call_once(said, [call] {
    std::fprintf(stderr, "MurroPellikLib: %s refused: the user's data was erased; the SDK starts at the next launch\n",
                 call);
  });
  code = static_cast<int>(AppFlags::permanentlyStopped() ? TavloStartReturnCode::sdkPermanentlyStopped
                                                         : TavloStartReturnCode::exceptionOccurred);
  return true;
}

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
  const std::string banner = "User: " + AppIdentity::userId() + " | SDK: " + std::to_string(SdkVersion::number());
  MURRO_TRACE("startInternal(notificationDelegate:sendNotifications:)", banner);
  Tracer::consoleLogger().logForced(banner);
  PellikSdk::setup();
  PellikSdk::start(sendNotifications, std::move(delegate));
  AppFlags::setSdkStarted(true);
}

}  // namespace

std::optional<std::string> Tavlo::useSandbox(const std::string& sandboxDirectory) {
  return chooseSandbox(sandboxDirectory, std::nullopt);
}

std::optional<std::string> Tavlo::useSandbox(const std::string& sandboxDirectory, const std::string& appId,
                                             const std::string& appVersion) {
  return chooseSandbox(sandboxDirectory, HostApp{appId, appVersion});
}

bool Tavlo::hasSandbox() { return hasPlatform(); }

std::optional<std::string> Tavlo::useLocationSource(const std::string& source, const std::string& gpsdAddress) {
  return chooseLocationSource(source, gpsdAddress);
}

std::optional<std::string> Tavlo::useDeployment(const std::string& path) {
  auto settings = DeploymentSettings::load(path);
  if (!settings) return settings.error();
  installDeployment(std::make_shared<const DeploymentSettings>(std::move(settings).value()));
  return std::nullopt;
}

std::string Tavlo::sdkVersion() { return SdkVersion::kText; }
std::string Tavlo::userId() { return sandboxChosen("userId") ? AppIdentity::userId() : std::string(); }
std::string Tavlo::thirdPartyId() {
  return sandboxChosen("thirdPartyId") ? AppIdentity::thirdPartyUserId() : std::string();
}

bool Tavlo::sdkStarted() { return sandboxChosen("sdkStarted") && AppFlags::sdkStarted(); }
void Tavlo::setSdkStarted(bool value) {
  if (sandboxChosen("setSdkStarted")) AppFlags::setSdkStarted(value);
}
bool Tavlo::permanentlyStopped() { return sandboxChosen("permanentlyStopped") && AppFlags::permanentlyStopped(); }
void Tavlo::setPermanentlyStopped(bool value) {
  if (sandboxChosen("setPermanentlyStopped")) AppFlags::setPermanentlyStopped(value);
}

int Tavlo::start(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications) {
  if (!sandboxChosen("start") || shutDown("start")) return static_cast<int>(TavloStartReturnCode::exceptionOccurred);
  if (int code = 0; startRefusedAfterErase("start", code)) return code;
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
  if (!sandboxChosen("restore") || shutDown("restore"))
    return static_cast<int>(TavloStartReturnCode::exceptionOccurred);
  if (int code = 0; startRefusedAfterErase("restore", code)) return code;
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
  if (!sandboxChosen("stop")) return;
  PellikSdk::stop();
  setSdkStarted(false);
}

bool Tavlo::shutdown(std::chrono::milliseconds timeout) {
  if (!hasPlatform()) return true;
  return ProcessShutdown::run(timeout);
}

void Tavlo::setActivityObserver(std::shared_ptr<ISdkActivityObserver> observer) {
  if (!shutDown("setActivityObserver")) setSdkActivityObserver(std::move(observer));
}

void Tavlo::setLogSink(LogSink sink) { setHostLogSink(std::move(sink)); }

void Tavlo::silenceLog() { silenceHostLog(); }

void Tavlo::userOptIn(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications) {
  if (!sandboxChosen("userOptIn")) return;
  MURRO_TRACE("userOptIn(_:sendNotifications:)", "");
  setPermanentlyStopped(false);
  start(std::move(notificationDelegate), sendNotifications);
}

void Tavlo::userOptOut() {
  if (!sandboxChosen("userOptOut")) return;
  MURRO_TRACE("userOptOut()", "");
  setPermanentlyStopped(true);
  PellikSdk::stop();
  setSdkStarted(false);
}

std::optional<std::string> Tavlo::eraseAllData() {
  if (!sandboxChosen("eraseAllData")) return std::string("no sandbox was chosen; call Tavlo::useSandbox first");
  return eraseUserData();
}

bool Tavlo::isUserOptedOut() { return sandboxChosen("isUserOptedOut") && AppFlags::permanentlyStopped(); }

void Tavlo::passThirdPartyUserId(const std::string& id) {
  if (const auto problem = thirdPartyUserIdProblem(id)) throw ThirdPartyUserIdError(*problem);
  if (!sandboxChosen("passThirdPartyUserId")) return;
  defaults()->setObject(keys::kThirdPartyUserId, id);
  defaults()->synchronize();
}

void Tavlo::passDemographicData(const DemographicData& data) {
  if (sandboxChosen("passDemographicData")) data.save();
}

void Tavlo::enableSurveyNotifications() {
  if (sandboxChosen("enableSurveyNotifications")) defaults()->setBool(keys::kIsSurveyingEnabled, true);
}
void Tavlo::disableSurveyNotifications() {
  if (sandboxChosen("disableSurveyNotifications")) defaults()->setBool(keys::kIsSurveyingEnabled, false);
}
bool Tavlo::areSurveyNotificationsEnabled() {
  return sandboxChosen("areSurveyNotificationsEnabled") && AppFlags::isSurveyingEnabled();
}

void Tavlo::addNewSurveyListener(std::shared_ptr<TavloSurveyDownloadDelegate> listener) {
  SurveyAvailabilityDownloader::addListener(std::move(listener));
}

std::vector<TavloSurvey> Tavlo::getPreviouslyDownloadedSurveys() {
  // After an erase the open database connection still sees the erased rows.
  if (!sandboxChosen("getPreviouslyDownloadedSurveys") || userDataErased()) return {};
  return PellikSdk::getPreviouslyDownloadedSurveys(nullptr);
}

std::vector<TavloSurvey> Tavlo::getPreviouslyDownloadedSurveys(TavloSurveyState state) {
  if (!sandboxChosen("getPreviouslyDownloadedSurveys") || userDataErased()) return {};
  const char* stored = state == TavloSurveyState::old ? SurveyRecorder::kStateOld : SurveyRecorder::kStateNew;
  return SurveyRecorder::instance()->getSurveys(FetchPredicate::textEquals("state", stored));
}

void Tavlo::markSurveyAsOld(const std::string& surveyId) {
  if (sandboxChosen("markSurveyAsOld")) SurveyRecorder::instance()->markSurveyAsOld(surveyId);
}

void Tavlo::markAllSurveysAsOld() {
  if (sandboxChosen("markAllSurveysAsOld")) SurveyRecorder::instance()->markAllSurveysAsOld();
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
