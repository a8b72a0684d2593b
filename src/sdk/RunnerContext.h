#pragma once
// The long-lived component graph, built once per process and never torn down.
#include <memory>

#include "config/ConfigurationChangeListener.h"
#include "events/ISdkEventRecorder.h"

namespace murro {

class DataController;
class IConfigurationController;
class IHttpRequestHelper;
class ILogDeviceInfoScheduler;
class IScheduler;
class HeartbeatProvider;
class ILocationManager;
class ISignificantChangeManager;
class IVisitDetector;
class SdkEventUploader;
class SurveyMetricsUploader;
class SurveyNotificationEventRecorder;
class SurveyGeofenceManager;
class ErrorUploader;

class RunnerContext {
 public:
  // Built once under a once-only guard, even when two threads ask together.
  static RunnerContext& shared();

  std::shared_ptr<IConfigurationManager> configManager;
  // Each over its own platform location manager and serial queue.
  std::shared_ptr<ILocationManager> locationManager;
  std::shared_ptr<ISignificantChangeManager> significantManager;
  std::shared_ptr<IVisitDetector> visitDetector;  // also VisitDetector::instance()
  std::shared_ptr<HeartbeatProvider> heartbeatProvider;
  std::shared_ptr<IScheduler> scheduler;
  // Shared by the device-info scheduler and the configuration controller.
  std::shared_ptr<IHttpRequestHelper> httpRequestHelper;
  std::shared_ptr<ILogDeviceInfoScheduler> logDeviceInfoScheduler;
  std::shared_ptr<IConfigurationController> configController;
  // The object database of the model "VisitModel".
  std::shared_ptr<DataController> visitDataController;
  // Uploads the compressed event files on its alarm ("events_raw").
  std::shared_ptr<SdkEventUploader> eventUploader;
  // The survey notification events, kept until the metrics uploader has sent them.
  std::shared_ptr<SurveyNotificationEventRecorder> notificationEventRecorder;
  // Sends them every eight hours to the survey-metrics service.
  std::shared_ptr<SurveyMetricsUploader> metricsUploader;
  // Sends the stored SDK errors as notices while the configuration asks for them.
  std::shared_ptr<ErrorUploader> errorUploader;
  // Matches visits against the survey service's geofence triggers.
  std::shared_ptr<SurveyGeofenceManager> geofenceManager;

  // The process-wide recorder (the SDK's own unless a host or test installed another).
  std::shared_ptr<ISdkEventRecorder> recorder() const { return sharedEventRecorder(); }

 private:
  RunnerContext();
};

}  // namespace murro
