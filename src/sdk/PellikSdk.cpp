#include "sdk/PellikSdk.h"

#include <atomic>
#include <mutex>

#include "app/AppClock.h"
#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "app/SdkVersion.h"
#include "config/Configuration.h"
#include "config/ConfigurationController.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/AnnotationPasses.h"
#include "events/EventToJsonConverter.h"
#include "geofences/SurveyGeofenceManager.h"
#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "notices/ErrorUploader.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/DataVerifier.h"
#include "sdk/DeviceLocationSetup.h"
#include "sdk/ProcessShutdown.h"
#include "sdk/RunnerContext.h"
#include "sdk/StrategyFactory.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/LocationPermissionChecker.h"
#include "surveys/NotificationReceiver.h"
#include "surveys/NotificationSender.h"
#include "surveys/PeriodicSurveyNotificationScheduler.h"
#include "surveys/PermissionChecker.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyMetricsUploader.h"
#include "surveys/SurveyNotificationEventRecorder.h"
#include "surveys/WebPageRedirector.h"
#include "upload/SdkEventUploader.h"

namespace murro {
namespace {

constexpr const char* kVerifyFunction = "verifyBeforeStart(functionName:)";
constexpr const char* kStartFunction = "start(sendNotifications:notificationDelegate:)";

// The coordinator's state is written by the dispatched part of start and by
// stop. Both run on the SDK queue (stop hops onto it synchronously), so the
// order of starts and stops is the order of their calls; the mutex only makes
// reads from other threads (isStarted, the cached arguments) safe.
struct CoordinatorState {
  std::mutex mutex;
  std::atomic<bool> isStarted{false};
  std::shared_ptr<IVisitControlledStrategy> strategy;
  bool sendNotificationsCached = false;
  std::shared_ptr<MurroNotificationDelegate> notificationDelegateCached;
  std::shared_ptr<PeriodicSurveyNotificationScheduler> notificationScheduler;
  std::shared_ptr<NotificationReceiver> notificationReceiver;
  std::shared_ptr<DataVerifier> activeDataVerification;
  std::shared_ptr<SdkEventUploader> dataVerificationUploader;  // made on first use
};

CoordinatorState& state() {
  static auto* s = new CoordinatorState();
  return *s;
}

void refuse(TavloStartReturnCode code, const std::string& consoleText) {
  MURRO_TRACE_ERROR(kVerifyFunction, qualifiedName(code));
  PellikSdk::consoleMessage(consoleText);
}

// Whole minutes from `from` to `to`, truncated toward zero as a calendar
// difference in minutes is.
std::int64_t wholeMinutesBetween(Date from, Date to) {
  return std::chrono::duration_cast<std::chrono::minutes>(to - from).count();
}

void recordEvent(EventType type, EventDetails details) {
  if (auto recorder = RunnerContext::shared().recorder()) recorder->write(type, std::move(details));
}

void startOnSdkQueue(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> delegate) {
  auto& s = state();
  if (s.isStarted.load()) {
    MURRO_TRACE(kStartFunction, "Not starting, already started");
    return;
  }
  // A user's opt-out wins over every remote switch and reactivation path (a
  // configuration or device-info answer saying the SDK is active) until the
  // host opts the user in again. Checked here, where every start ends up and
  // where stops run too, so a start already queued when the user opted out
  // starts nothing either.
  if (Tavlo::permanentlyStopped()) {
    MURRO_TRACE(kStartFunction, "Not starting, the user opted out");
    return;
  }
  // A configuration answer that lands while the process exits would
  // otherwise start the sensors again behind the shutdown.
  if (ProcessShutdown::begun()) {
    MURRO_TRACE(kStartFunction, "Not starting, the process is shutting down");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sendNotificationsCached = sendNotifications;
    s.notificationDelegateCached = delegate;
  }
  auto& context = RunnerContext::shared();
  if (PellikSdk::remoteSwitchForbidsStart(context.configManager->getConfiguration())) {
    MURRO_TRACE(kStartFunction, "SDK not Active");
    return;
  }
  auto strategy = StrategyFactory().createVisitToTimedLocationPullStrategy(context);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.strategy = strategy;
  }
  if (!strategy) {
    Tracer::fatalLogError("PellikSdk", "start", "Unable to start strategy");
    return;
  }
  s.isStarted.store(true);
  recordEvent(EventType::started, EventDetails{{"strategy", "VisitToTimedLocationPullStrategyType"}});
  strategy->start();
  MURRO_TRACE(kStartFunction, "");
  MURRO_TRACE(kStartFunction, "Starting SDK on Production Environment");
  if (sendNotifications) {
    MURRO_TRACE(kStartFunction, "sendNotifications enabled, setting up Notification Sending");
    PellikSdk::setupNotificationSending(context.scheduler, delegate, context.notificationEventRecorder);
  }
}

// Taps on the device's notifications reach the SDK's receiver; those of other
// categories are left alone.
void forwardPlatformResponses() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto center = platform().notifications)
      center->setResponseHandler([](const NotificationResponse& response) {
        if (auto receiver = PellikSdk::notificationReceiver()) receiver->platformDidReceive(response);
      });
  });
}

// The offline geocoder's data belongs to the installation. Checked once per
// geocoder when the SDK starts, because without it nothing else would show:
// every event file would only wait, unannotated, for its seven days.
void checkGeocoderData() {
  static std::mutex mutex;
  static std::weak_ptr<IGeocoderDataFile> checked;
  auto data = platform().geocoderData;
  if (!data) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (checked.lock() == data) return;
    checked = data;
  }
  if (auto deployment = installedDeployment();
      deployment && deployment->geocoderDataPath && !data->useDataFile(*deployment->geocoderDataPath))
    MURRO_TRACE_ERROR("setup()",
                      "geocoder_data of the deployment came after the geocoder had loaded its data; "
                      "it keeps " +
                          data->loadData().path);
  // Reading and checking the file takes a few milliseconds: not on the host's thread.
  DefaultOperationDispatcher::sdkDispatcher()->dispatch([data] {
    const auto status = data->loadData();
    if (!status.error) return;
    MURRO_TRACE_ERROR("setup()", *status.error + "; every reverse geocoding request fails");
    PellikSdk::consoleMessage("] " + *status.error);
  });
}

std::atomic<bool>& graphSetUp() {
  static std::atomic<bool> setUp{false};
  return setUp;
}

// `userStop`: the user's (or the service's) stop, which is recorded; an
// exiting process halts without a record.
// What an earlier process left half done in the event files (a rolled file
// never annotated or compressed, a compression cut off by its exit) is
// finished once per process, at its first start, and the upload takes it
// as usual: waiting for this process's first rollover could take days.
void finishEarlierFiles() {
  static std::once_flag once;
  std::call_once(once, [] { RunnerContext::shared().recorder()->finishEarlierFiles(); });
}

void stopOnSdkQueue(bool userStop = true) {
  auto& s = state();
  if (!s.isStarted.load()) {
    MURRO_TRACE("stop()", "Wasn't started.");
    return;
  }
  s.isStarted.store(false);
  MURRO_TRACE("stop()", "");
  if (userStop) recordEvent(EventType::stopped, EventDetails{});
  RunnerContext::shared().geofenceManager->stop();
  std::shared_ptr<IVisitControlledStrategy> strategy;
  std::shared_ptr<PeriodicSurveyNotificationScheduler> notificationScheduler;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    strategy = s.strategy;  // kept; the next start replaces it
    notificationScheduler = s.notificationScheduler;
  }
  if (notificationScheduler) notificationScheduler->stop();
  if (strategy) strategy->stop();
}

}  // namespace

void PellikSdk::consoleMessage(const std::string& text) {
  Tracer::consoleLogger().logForced("SDK[" + std::to_string(SdkVersion::number()) + text);
}

std::pair<CanStartStatus, TavloStartReturnCode> PellikSdk::verifyBeforeStart(const std::string& /*functionName*/) {
  if (Tavlo::permanentlyStopped()) {
    refuse(TavloStartReturnCode::sdkPermanentlyStopped, "] is permanently stopped");
    return {CanStartStatus::cannotStart, TavloStartReturnCode::sdkPermanentlyStopped};
  }

  auto manager = ConfigurationManager::instance();
  Configuration config = manager->getConfiguration();
  if (remoteSwitchForbidsStart(config)) {
    refuse(TavloStartReturnCode::sdkDeactivatedContactTavlo,
           "] doesn't started because configuration is set to not active");
    return {CanStartStatus::cannotStart, TavloStartReturnCode::sdkDeactivatedContactTavlo};
  }

  auto defaults = platform().defaults;
  if (!AppFlags::isUserInUs()) {
    auto mark = defaults->objectForKey(keys::kOneDayDisableStartMark);
    if (mark && mark->isDate()) {
      if (wholeMinutesBetween(*mark->asDate(), AppClock::now()) < 1441) {
        refuse(TavloStartReturnCode::outsideUS, "] does not start because the user is not in US");
        return {CanStartStatus::cannotStart, TavloStartReturnCode::outsideUS};
      }
      MURRO_TRACE(kVerifyFunction, "Greater than 1 day outside US, resetting isUserInUs to true");
      defaults->removeObject(keys::kOneDayDisableStartMark);
      defaults->setBool(keys::kIsUserInUs, true);
    }
  }

  auto approximate = config.approximateLocations ? config.approximateLocations
                                                 : ConfigurationManager::defaultConfiguration().approximateLocations;
  bool approximateEnabled = approximate && approximate->enabled.value_or(false);
  if (!approximateEnabled && LocationPermissionChecker::instance()->isPrecisionLocationOn() == false) {
    refuse(TavloStartReturnCode::locationPermissionNotPrecise, "] ApproximateLocations set to false");
    return {CanStartStatus::cannotStart, TavloStartReturnCode::locationPermissionNotPrecise};
  }

  if (defaults->objectForKey(keys::kInitialConfigDownloadStatus)) {
    consoleMessage("] all verification checks pass.");
    return {CanStartStatus::canStart, TavloStartReturnCode::unknown};
  }
  consoleMessage("] configuration not yet downloaded.");
  return {CanStartStatus::canStart, TavloStartReturnCode::configurationNotDownloaded};
}

std::shared_ptr<PellikSdkEventSync> PellikSdk::eventSync() {
  static auto sync = std::make_shared<PellikSdkEventSync>();
  return sync;
}

void PellikSdk::setup() {
  configureDeviceLocation();
  // Copies of the configuration that a killed process was writing hold the
  // wrapped storage keys; nothing will ever read them.
  removeAbandonedCopies(*platform().fileSystem, PropertyListHelper::configurationPath());
  auto& context = RunnerContext::shared();
  context.scheduler->start();
  context.eventUploader->startUploading();
  context.metricsUploader->start();
  context.geofenceManager->start();
  // Registration moves an already registered listener to the end, so a
  // repeated setup never registers anything twice.
  context.configManager->addToConfigurationChangeCallBack(eventSync());
  context.configManager->addToConfigurationChangeCallBack(context.eventUploader);
  context.configManager->addToConfigurationChangeCallBack(context.errorUploader);
  context.configManager->addToConfigurationChangeCallBack(EventToJsonConverter::instance());
  context.configController->start(context.scheduler);
  checkGeocoderData();
  graphSetUp().store(true);
  finishEarlierFiles();
}

void PellikSdk::start(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> notificationDelegate) {
  MURRO_TRACE(kStartFunction, "User: " + AppIdentity::userId());
  auto& context = RunnerContext::shared();
  context.configController->logDeviceInfo(sendNotifications, notificationDelegate);
  if (!platform().location->locationServicesEnabled())
    recordEvent(EventType::locationOff, EventDetails{{"source", "PellikSdk"}});
  if (sendNotifications) {
    auto receiver = std::make_shared<NotificationReceiver>(
        std::make_shared<WebPageRedirector>(), notificationDelegate,
        std::make_shared<HttpRequestHelper>("NotificationReceiver"), context.recorder(),
        context.notificationEventRecorder, std::make_shared<UIApplicationWrapper>(platform().urlOpener));
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      state().notificationReceiver = std::move(receiver);
    }
    forwardPlatformResponses();
  }
  DefaultOperationDispatcher::sdkDispatcher()->dispatch(
      [sendNotifications, notificationDelegate] { startOnSdkQueue(sendNotifications, notificationDelegate); });
}

void PellikSdk::stop() {
  auto sdk = DefaultOperationDispatcher::sdkDispatcher();
  if (sdk->isCurrent()) {
    stopOnSdkQueue();
  } else {
    sdk->dispatchSync([] { stopOnSdkQueue(); });
  }
}

void PellikSdk::haltForExit() {
  auto sdk = DefaultOperationDispatcher::sdkDispatcher();
  if (sdk->isCurrent()) {
    stopOnSdkQueue(false);
  } else {
    sdk->dispatchSync([] { stopOnSdkQueue(false); });
  }
}

bool PellikSdk::wasSetUp() { return graphSetUp().load(); }

bool PellikSdk::isStarted() { return state().isStarted.load(); }

bool PellikSdk::remoteSwitchIsOn(const Configuration& config) { return config.isSdkActive.value_or(false); }

bool PellikSdk::remoteSwitchForbidsStart(const Configuration& config) { return !config.isSdkActive.value_or(true); }

void PellikSdk::followRemoteSwitch(const Configuration& config, bool sendNotifications,
                                   std::shared_ptr<MurroNotificationDelegate> notificationDelegate) {
  if (remoteSwitchIsOn(config)) {
    start(sendNotifications, std::move(notificationDelegate));
  } else {
    stop();
  }
}

// A configuration change restarts with the arguments of the host's last start.
void PellikSdkEventSync::onConfigChange(const Configuration& config) {
  MURRO_TRACE("onConfigChange(_:)", "config changed");
  bool send;
  std::shared_ptr<MurroNotificationDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    send = state().sendNotificationsCached;
    delegate = state().notificationDelegateCached;
  }
  PellikSdk::followRemoteSwitch(config, send, std::move(delegate));
}

void PellikSdk::setupNotificationSending(std::shared_ptr<IScheduler> scheduler,
                                         std::shared_ptr<MurroNotificationDelegate> notificationDelegate,
                                         std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder) {
  auto& context = RunnerContext::shared();
  auto center = platform().notifications;
  // Asked first and not waited for: the first alarm tick checks the answer.
  PermissionChecker(center).requestNotificationPermissions();
  auto permissionChecker = std::make_shared<PermissionChecker>(center);
  auto sender = std::make_shared<NotificationSender>(center, context.recorder(), notificationEventRecorder);
  auto downloader = std::make_shared<SurveyAvailabilityDownloader>(
      std::make_shared<HttpRequestHelper>("SurveyAvailabilityAPI"), std::make_shared<JWTHelper>(&AppClock::now),
      context.configManager, SurveyRecorder::instance());
  auto notificationScheduler = std::make_shared<PeriodicSurveyNotificationScheduler>(
      std::move(scheduler), context.configController, context.configManager, AlarmFactory::instance(),
      std::move(sender), std::move(notificationDelegate), context.recorder(), std::move(permissionChecker),
      std::move(downloader), std::make_shared<TimeHelper>(), std::move(notificationEventRecorder));
  std::shared_ptr<PeriodicSurveyNotificationScheduler> previous;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    previous = std::exchange(state().notificationScheduler, notificationScheduler);
  }
  // The one it replaces would otherwise keep ticking on the same alarm key
  // and answering configuration changes: two notifications per interval.
  if (previous) {
    previous->stop();
    context.configManager->removeFromConfigurationChangeCallBack(previous);
    context.geofenceManager->removeFromDownloadCallback(previous);
  }
  notificationScheduler->start();
  context.geofenceManager->registerForDownloadCallbacks(notificationScheduler);
  // Registered alongside the host's own categories, never in their place: a
  // platform files a notification under a category it knows.
  center->registerCategory(kSurveyNotificationCategory);
}

std::shared_ptr<PeriodicSurveyNotificationScheduler> PellikSdk::notificationScheduler() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().notificationScheduler;
}

std::shared_ptr<NotificationReceiver> PellikSdk::notificationReceiver() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().notificationReceiver;
}

void PellikSdk::sendFakeVisit() {
  auto& s = state();
  std::shared_ptr<IVisitToTimedLocationPullStrategy> strategy;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    strategy = std::dynamic_pointer_cast<IVisitToTimedLocationPullStrategy>(s.strategy);
  }
  if (!strategy || !s.isStarted.load()) {
    MURRO_TRACE("sendFakeVisit()", "You must call Tavlo.start() before TavloTesting.verifyDataCollection()");
    notifySdkActivity([](ISdkActivityObserver& o) { o.dataVerificationFinished(false); });
    return;
  }
  auto& context = RunnerContext::shared();
  std::shared_ptr<SdkEventUploader> uploader;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.dataVerificationUploader)
      s.dataVerificationUploader =
          SdkEventUploader::make(context.scheduler, AlarmFactory::instance(), 600, "verification/events_raw",
                                 context.configManager, context.visitDataController);
    uploader = s.dataVerificationUploader;
  }
  auto verifier = std::make_shared<DataVerifier>(
      context.configController, context.configManager, uploader, strategy,
      std::make_shared<ConcurrentVisitDefaults>(platform().defaults, keys::kVisitId, 0, keys::kParentCorrelationId, ""),
      DefaultOperationDispatcher::sdkDispatcher());
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.activeDataVerification = verifier;
  }
  // The verification upload follows the pass that annotates the visit's files.
  setAnnotationPassObserver([] {
    std::shared_ptr<DataVerifier> active;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      active = state().activeDataVerification;
    }
    if (active) active->uploadEvents();
  });
  verifier->start();
}

void PellikSdk::triggerLocalNotification(const TavloSurvey& survey) {
  auto scheduler = notificationScheduler();
  if (!scheduler) return;
  scheduler->send(RunnerContext::shared().configManager->getConfiguration(), survey, true, false);
}

std::vector<TavloSurvey> PellikSdk::getPreviouslyDownloadedSurveys(std::shared_ptr<ISurveyRecorder> surveyRecorder) {
  if (!surveyRecorder) surveyRecorder = SurveyRecorder::instance();
  return surveyRecorder->getSurveys(std::nullopt);
}

}  // namespace murro
