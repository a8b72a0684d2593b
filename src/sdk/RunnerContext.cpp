#include "sdk/RunnerContext.h"

#include <mutex>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationController.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "geofences/SurveyGeofenceManager.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "notices/ErrorUploader.h"
#include "platform/Platform.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/AlarmScheduler.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/LogDeviceInfoScheduler.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/HeartbeatProvider.h"
#include "sensing/LocationManager.h"
#include "sensing/SignificantChangeManager.h"
#include "sensing/VisitDetector.h"
#include "surveys/SurveyMetricsUploader.h"
#include "upload/SdkEventUploader.h"
#include "visits/DataController.h"

namespace murro {
namespace {
constexpr double kDeviceInfoInterval = 604800;  // 7 days

// A serial queue of its own for one location component.
std::shared_ptr<IOperationDispatcher> componentQueue(const std::string& component) {
  return std::make_shared<ProductionOperationDispatcher>(
      platform().dispatch->makeSerialQueue("com.murro.ios.MurroPellikLib." + component));
}

std::shared_ptr<VisitDetector> makeVisitDetector() {
  auto detector = std::make_shared<VisitDetector>(
      platform().location->makeManager(),
      std::make_shared<ConcurrentVisitDefaults>(platform().defaults, keys::kVisitId, 0, keys::kParentCorrelationId, ""),
      componentQueue("VisitDetector"));
  VisitDetector::setInstance(detector);
  return detector;
}

std::shared_ptr<SurveyGeofenceManager> makeGeofenceManager(RunnerContext& context) {
  auto jwt = std::make_shared<JWTHelper>(&AppClock::now);
  auto downloader = std::make_shared<SurveyGeofenceDownloader>(context.httpRequestHelper, jwt);
  auto detector = std::make_shared<SurveyGeofenceDetector>(context.httpRequestHelper, jwt, context.eventUploader);
  return std::make_shared<SurveyGeofenceManager>(context.configManager, context.configController,
                                                 AlarmFactory::instance(), context.scheduler, context.visitDetector,
                                                 std::make_shared<RegionChecker>(), std::move(downloader),
                                                 platform().defaults, context.locationManager, std::move(detector));
}

}  // namespace

RunnerContext::RunnerContext()
    : configManager(ConfigurationManager::instance()),
      locationManager(
          std::make_shared<LocationManager>(platform().location->makeManager(), componentQueue("LocationManager"))),
      significantManager(std::make_shared<SignificantChangeManager>(platform().location->makeManager(), false,
                                                                    componentQueue("SignificantChangeManager"))),
      visitDetector(makeVisitDetector()),
      heartbeatProvider(std::make_shared<HeartbeatProvider>(visitDetector, significantManager)),
      scheduler(std::make_shared<AlarmScheduler>(heartbeatProvider, true)),
      httpRequestHelper(std::make_shared<HttpRequestHelper>("LogDeviceInfoScheduler")),
      logDeviceInfoScheduler(
          std::make_shared<LogDeviceInfoScheduler>(kDeviceInfoInterval, platform().defaults, httpRequestHelper)),
      configController(std::make_shared<ConfigurationController>(httpRequestHelper, logDeviceInfoScheduler)),
      visitDataController(std::make_shared<DataController>("VisitModel")),
      eventUploader(
          SdkEventUploader::make(scheduler, AlarmFactory::instance(),
                                 configManager->getConfiguration().uploadInterval.value_or(
                                     ConfigurationManager::defaultConfiguration().uploadInterval.value_or(14400)),
                                 "events_raw", configManager, visitDataController)),
      notificationEventRecorder(
          std::make_shared<SurveyNotificationEventRecorder>(visitDataController->managedObjectContext())),
      metricsUploader(std::make_shared<SurveyMetricsUploader>(
          scheduler, AlarmFactory::instance(), std::make_shared<HttpRequestHelper>("NotificationUploader"),
          DefaultOperationDispatcher::eventDispatcher(), notificationEventRecorder, configManager,
          std::make_shared<JWTHelper>(&AppClock::now))),
      // Notices are upload work: they run on the event queue with the other
      // uploads, not on the SDK queue that carries the start and the test hooks.
      errorUploader(std::make_shared<ErrorUploader>(
          scheduler, AlarmFactory::instance(), std::make_shared<HttpRequestHelper>("ErrorUploader"),
          Tracer::errorManager(), std::make_shared<HoneybadgerRequestBuilder>(),
          DefaultOperationDispatcher::eventDispatcher(), platform().defaults)),
      geofenceManager(makeGeofenceManager(*this)) {
  errorUploader->begin();
  SurveyGeofenceDownloader::setInstance(
      std::make_shared<SurveyGeofenceDownloader>(httpRequestHelper, std::make_shared<JWTHelper>(&AppClock::now)));
}

RunnerContext& RunnerContext::shared() {
  static std::once_flag once;
  static RunnerContext* context = nullptr;
  std::call_once(once, [] {
    pinPlatform();                  // the graph is built on it for good
    context = new RunnerContext();  // lives for the whole process
  });
  return *context;
}

}  // namespace murro
