#pragma once
// Watches the user's visits against the survey service's geofence triggers.
// It keeps the current triggers (restored from their file at construction),
// fetches new ones when a visit lands far from the previous one or its
// refresh alarm fires, matches each visit against them, and passes the
// survey service's "look for a survey in N seconds" on to its listeners (the
// periodic notification scheduler).
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/ConfigurationChangeListener.h"
#include "config/ConfigurationController.h"
#include "geofences/SurveyGeofenceDetector.h"
#include "geofences/SurveyGeofenceDownloader.h"
#include "platform/DefaultsStore.h"
#include "scheduling/Alarms.h"
#include "sensing/ILocationManager.h"
#include "sensing/VisitDetector.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "visits/RegionChecker.h"

namespace murro {

class ISurveyGeofenceManager {
 public:
  virtual ~ISurveyGeofenceManager() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Registering again moves the callback to the end; it is never held twice.
  virtual void registerForDownloadCallbacks(std::shared_ptr<ISurveyDownloadCallback> callback) = 0;
  virtual void removeFromDownloadCallback(const std::shared_ptr<ISurveyDownloadCallback>& callback) = 0;
};

class SurveyGeofenceManager final : public ISurveyGeofenceManager,
                                    public IVisitCallback,
                                    public GeofenceIntervalCallback,
                                    public std::enable_shared_from_this<SurveyGeofenceManager> {
 public:
  static constexpr double kDefaultRefreshIntervalSeconds = 14400;
  static constexpr double kDefaultRefreshDistanceMeters = 1000;

  SurveyGeofenceManager(std::shared_ptr<IConfigurationManager> configurationManager,
                        std::shared_ptr<IConfigurationController> configController,
                        std::shared_ptr<IAlarmFactory> repeatableAlarmFactory, std::shared_ptr<IScheduler> scheduler,
                        std::shared_ptr<IVisitDetector> visitDetector, std::shared_ptr<IRegionChecker> regionChecker,
                        std::shared_ptr<ISurveyGeofenceDownloader> geofenceDownloader,
                        std::shared_ptr<IDefaultsStore> defaults, std::shared_ptr<ILocationManager> locationManager,
                        std::shared_ptr<ISurveyGeofenceDetector> geofenceDetector);

  void start() override;
  void stop() override;
  void registerForDownloadCallbacks(std::shared_ptr<ISurveyDownloadCallback> callback) override;
  void removeFromDownloadCallback(const std::shared_ptr<ISurveyDownloadCallback>& callback) override;

  void visitOccured(const Visit& visit) override;
  void didUpdateRefreshValuesTo(double newTime, double newDistance) override;

  // What the simulator and tests look at.
  std::vector<RtsGeofenceTrigger> currentGeofences() const;
  double refreshIntervalSeconds() const;
  double refreshDistanceMeters() const;
  bool wasStarted() const;

  // The alarm's tick: a new download at the last known place.
  void alarmExpired();

 private:
  void retrieveGeofenceValues();
  // `matchLastVisit` when a visit asked for the download: that visit is
  // matched against the new triggers. A refresh (the alarm, a start) only
  // renews the triggers: matching the same old visit again would notify the
  // service of it and flush on every refresh for as long as the user stays.
  void downloadNewGeofences(bool matchLastVisit);
  void findAndHandleTriggeredGeofences(const std::vector<RtsGeofenceTrigger>& fences);
  bool isRTSEnabled() const;
  bool isDownloadRTSEnabled() const;

  const std::shared_ptr<IConfigurationManager> configurationManager_;
  const std::shared_ptr<IConfigurationController> configController_;
  const std::shared_ptr<IAlarmFactory> alarmFactory_;
  const std::shared_ptr<IScheduler> scheduler_;
  const std::shared_ptr<IVisitDetector> visitDetector_;
  const std::shared_ptr<IRegionChecker> regionChecker_;
  const std::shared_ptr<ISurveyGeofenceDownloader> geofenceDownloader_;
  const std::shared_ptr<IDefaultsStore> defaults_;
  const std::shared_ptr<ILocationManager> locationManager_;
  const std::shared_ptr<ISurveyGeofenceDetector> geofenceDetector_;

  mutable std::mutex mutex_;
  bool wasStarted_ = false;                                          // GUARDED_BY(mutex_)
  std::shared_ptr<IRepeatableAlarm> alarm_;                          // GUARDED_BY(mutex_)
  double refreshIntervalSeconds_ = kDefaultRefreshIntervalSeconds;   // GUARDED_BY(mutex_)
  double refreshDistanceMeters_ = kDefaultRefreshDistanceMeters;     // GUARDED_BY(mutex_)
  std::vector<RtsGeofenceTrigger> currentGeofences_;                 // GUARDED_BY(mutex_)
  std::vector<std::shared_ptr<ISurveyDownloadCallback>> listeners_;  // GUARDED_BY(mutex_)
};

// Whether a visit satisfies one trigger: inside its circle (the boundary
// counts), then the table of "at location", the visit's kind and the dwell.
// `log` receives the matching texts.
bool visitSatisfiesTrigger(const Visit& visit, const RtsGeofenceTrigger& trigger,
                           const std::function<void(const std::string&)>& log);

}  // namespace murro
