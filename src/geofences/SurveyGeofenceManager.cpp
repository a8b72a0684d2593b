/*
 * Matches the user's visits against the survey service's geofence triggers and keeps those
 * triggers fresh. The constructor restores the triggers and refresh values from their files.
 * start() arms a repeatable alarm at the refresh interval, subscribes to visits and interval
 * updates, and downloads at once; stop() undoes the alarm and both subscriptions. A visit leads to
 * a download when it is the first one or lies beyond the refresh distance from the previous one;
 * otherwise it is matched against the held triggers. Matched triggers go to the detector, and its
 * success tells the download listeners to queue a survey download. The mutable state sits behind
 * mutex_, and each asynchronous callback holds only a weak reference to the manager.
 */
#include "geofences/SurveyGeofenceManager.h"

#include <algorithm>
#include <cmath>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "geofences/GeofenceFiles.h"
#include "platform/KeyedArchive.h"
#include "platform/Platform.h"
#include "visits/LastGeofenceVisit.h"
#include "visits/Location.h"

namespace murro {
namespace {

// Trace tag shared by the matching code and the detector's completion.
constexpr const char* kMatch = "findAndHandleTriggeredGeofences(fences:)";

// std::to_string prints six decimals, so a latitude of 40.5 reads "40.500000".
std::string coordinateText(const Visit& v) {
  return "(lat: " + std::to_string(v.latitude) + " lon: " + std::to_string(v.longitude) + ")";
}

}  // namespace

// After the circle test, the decision goes as follows. An arrival (any non-departure) at an "at
// location" trigger matches at once. A departure with a minimum dwell matches only if it stayed
// strictly longer. A departure without a minimum dwell matches only triggers that are not "at
// location". Any other arrival matches only triggers without a minimum dwell. A missing atLocation
// counts as false.
bool visitSatisfiesTrigger(const Visit& visit, const RtsGeofenceTrigger& trigger,
                           const std::function<void(const std::string&)>& log) {
  const double distance =
      Location(visit.latitude, visit.longitude).distanceFromLocation(Location(trigger.lat, trigger.lng));
  // NaN (a coordinate that is no place) is never inside.
  if (!(distance - trigger.radiusMeters <= 0)) return false;
  const bool atLocation = trigger.atLocation.value_or(false);
  const bool departure = visit.type() == VisitType::departure;
  // Only called when minDwellS holds a value, so both dereferences inside see one present.
  const auto dwellMet = [&] {
    // The dwell is the span from arrival to departure in seconds, with fractions kept: 600 s
    // against a minimum of 900 s fails, and 901 s passes.
    const double dwell = std::chrono::duration<double>(visit.departureDate - visit.arrivalDate).count();
    if (dwell > *trigger.minDwellS) {
      log("Dwell Time Met for visit at location: " + coordinateText(visit));
      return true;
    }
    log("Ignoring departure visit, geofence dwell time not met of: (" + secondsText(*trigger.minDwellS) + "s).");
    return false;
  };
  if (atLocation && !departure) {
    log("Detected visit at location: " + coordinateText(visit));
    return true;
  }
  if (departure) {
    if (trigger.minDwellS) return dwellMet();
    return !atLocation;
  }
  // An arrival away from "at location" triggers: only those asking for no dwell.
  return !trigger.minDwellS;
}

SurveyGeofenceManager::SurveyGeofenceManager(
    std::shared_ptr<IConfigurationManager> configurationManager,
    std::shared_ptr<IConfigurationController> configController, std::shared_ptr<IAlarmFactory> repeatableAlarmFactory,
    std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IVisitDetector> visitDetector,
    std::shared_ptr<IRegionChecker> regionChecker, std::shared_ptr<ISurveyGeofenceDownloader> geofenceDownloader,
    std::shared_ptr<IDefaultsStore> defaults, std::shared_ptr<ILocationManager> locationManager,
    std::shared_ptr<ISurveyGeofenceDetector> geofenceDetector)
    : configurationManager_(std::move(configurationManager)),
      configController_(std::move(configController)),
      alarmFactory_(std::move(repeatableAlarmFactory)),
      scheduler_(std::move(scheduler)),
      visitDetector_(std::move(visitDetector)),
      regionChecker_(std::move(regionChecker)),
      geofenceDownloader_(std::move(geofenceDownloader)),
      defaults_(std::move(defaults)),
      locationManager_(std::move(locationManager)),
      geofenceDetector_(std::move(geofenceDetector)) {
  // Only reads files and fills fields; no alarm or subscription exists until start().
  retrieveGeofenceValues();
}

void SurveyGeofenceManager::retrieveGeofenceValues() {
  // Made once per process, before anything here writes the files.
  GeofenceFiles::removeAbandonedCopies();
  auto triggers = GeofenceFiles::readTriggers();
  auto settings = GeofenceFiles::readSettings();
  std::lock_guard<std::mutex> lock(mutex_);
  // A file that cannot be read leaves the defaults (14400 s, 1000 m) and an empty trigger list in
  // place, and each setting is taken only if present.
  if (triggers) currentGeofences_ = std::move(*triggers);
  if (settings) {
    if (settings->refreshTimeSeconds) refreshIntervalSeconds_ = *settings->refreshTimeSeconds;
    if (settings->refreshDistanceMeters) refreshDistanceMeters_ = *settings->refreshDistanceMeters;
  }
}

bool SurveyGeofenceManager::isRTSEnabled() const {
  return ConfigurationManager::isRTSEnabled(configurationManager_->getConfiguration());
}

bool SurveyGeofenceManager::isDownloadRTSEnabled() const {
  return ConfigurationManager::isDownloadRTSEnabled(configurationManager_->getConfiguration());
}

void SurveyGeofenceManager::start() {
  if (!isRTSEnabled()) {
    MURRO_TRACE("start()", "SurveyGeofeanceManager did not start because RTS is disabled");
    return;
  }
  MURRO_TRACE("start()", "SurveyGeofeanceManager has Started with RTS Feature");
  double interval;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start() while started does nothing. The flag is set before the alarm exists, so a
    // racing start() returns here rather than building a second alarm.
    if (wasStarted_) return;
    wasStarted_ = true;
    interval = refreshIntervalSeconds_;
  }
  std::weak_ptr<SurveyGeofenceManager> weak = weak_from_this();
  // The alarm's task holds only a weak reference, so a tick after the manager is gone does
  // nothing.
  auto alarm = alarmFactory_->createRepeatable(defaults_, keys::kGeofenceRepeatableAlarm, interval, scheduler_, [weak] {
    if (auto self = weak.lock()) self->alarmExpired();
  });
  std::shared_ptr<IRepeatableAlarm> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The alarm is swapped under the lock, but the old and new alarms are stopped and started with
    // mutex_ released.
    previous = std::exchange(alarm_, alarm);
  }
  if (previous) previous->stop();
  if (alarm) alarm->start();
  // shared_from_this needs the manager to be owned by a shared_ptr when start() runs.
  visitDetector_->sendVisitNotificationsTo(shared_from_this());
  geofenceDownloader_->sendGeofenceIntervalUpdatesTo(shared_from_this());
  // A start downloads without matching, so the stored visit is not matched again.
  downloadNewGeofences(false);
}

void SurveyGeofenceManager::stop() {
  std::shared_ptr<IRepeatableAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the alarm out leaves alarm_ empty, so a later start() builds a fresh one.
    alarm = std::move(alarm_);
    wasStarted_ = false;
  }
  if (alarm) alarm->stop();
  visitDetector_->stopSendingVisitNotificationsTo(shared_from_this());
  geofenceDownloader_->stopSendingGeofenceIntervalUpdatesTo(shared_from_this());
}

void SurveyGeofenceManager::registerForDownloadCallbacks(std::shared_ptr<ISurveyDownloadCallback> callback) {
  // A null callback is ignored. Erasing before pushing keeps each callback only once, at the end.
  if (!callback) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(listeners_, callback);
  listeners_.push_back(std::move(callback));
}

void SurveyGeofenceManager::removeFromDownloadCallback(const std::shared_ptr<ISurveyDownloadCallback>& callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(listeners_, callback);
}

void SurveyGeofenceManager::alarmExpired() {
  MURRO_TRACE("alarmExpired()", "SurveyGeofenceManager Alarm Expired");
  downloadNewGeofences(false);
}

void SurveyGeofenceManager::didUpdateRefreshValuesTo(double newTime, double newDistance) {
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshDistanceMeters_ = newDistance;
    // The distance takes effect in place. Only a changed interval needs the alarm rebuilt, since
    // the alarm was created with the old one; an equal value such as 14400 then 14400 skips the
    // restart.
    if (newTime != refreshIntervalSeconds_) {
      refreshIntervalSeconds_ = newTime;
      restart = true;
    }
  }
  // Both values are persisted on each update, changed or not, so the next construction restores
  // them.
  GeofenceFiles::write(RtsGeofenceTriggerSettings{newDistance, newTime});
  if (restart) {
    // stop() clears wasStarted_ so that start() gets past its guard. start() still returns early
    // if RTS was disabled meanwhile, which leaves the manager stopped.
    stop();
    start();
  }
}

void SurveyGeofenceManager::downloadNewGeofences(bool matchLastVisit) {
  if (!isDownloadRTSEnabled()) return;
  // The place is the last stored visit if there is one, otherwise the location manager's current
  // fix; with neither, nothing is downloaded.
  std::optional<Location> where;
  const auto lastVisit = LastGeofenceVisit::load();
  if (lastVisit) {
    where = Location(lastVisit->latitude, lastVisit->longitude);
  } else if (auto known = locationManager_->location()) {
    where = Location(known->latitude, known->longitude);
  }
  if (!where) {
    MURRO_TRACE("downloadNewGeofences()", "Unable to download geofences until user location has been determined.");
    return;
  }
  MURRO_TRACE("downloadForLocation(_:)", "Start Downloading Geofences Flow");
  std::weak_ptr<SurveyGeofenceManager> weak = weak_from_this();
  geofenceDownloader_->downloadGeofences(
      where->latitude, where->longitude, [weak, matchLastVisit](GeofenceDownloadResult result) {
        auto self = weak.lock();
        // Answers arriving after the manager is gone are dropped.
        if (!self) return;
        if (!result.ok()) {
          MURRO_TRACE("downloadForLocation(_:)",
                      std::string("Error downloading geofences: ") + describe(result.error()));
          // Observers hear of a failure as no circles plus the error text.
          notifySdkActivity(
              [&](ISdkActivityObserver& o) { o.geofencesDownloaded(std::nullopt, describe(result.error())); });
          return;
        }
        auto fences = std::move(result).value();
        notifySdkActivity([&](ISdkActivityObserver& o) {
          std::vector<GeofenceCircle> circles;
          for (const auto& f : fences) circles.push_back({f.id, f.lat, f.lng, f.radiusMeters, actionText(f.action)});
          o.geofencesDownloaded(circles, "");
        });
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          // The in-memory set is replaced wholesale, an empty answer included.
          self->currentGeofences_ = fences;
        }
        GeofenceFiles::write(fences);
        // The last visit is read again here rather than captured, so matching uses whatever visit
        // is stored when the answer arrives.
        if (matchLastVisit && LastGeofenceVisit::load()) self->findAndHandleTriggeredGeofences(fences);
      });
}

void SurveyGeofenceManager::visitOccured(const Visit& visit) {
  const Configuration config = configurationManager_->getConfiguration();
  // The configuration's own approximate-location setting wins; without one, the default
  // configuration's is used.
  const auto approximate = config.approximateLocations
                               ? config.approximateLocations
                               : ConfigurationManager::defaultConfiguration().approximateLocations;
  // If approximate locations are disabled and the device grants only approximate accuracy, the
  // visit is ignored entirely, even before the RTS check.
  if (approximate && approximate->enabled == false &&
      locationManager_->getDeviceLocationPermissionAccuracy() == VisitLocationPrecisionType::approximate)
    return;
  if (!isRTSEnabled()) return;
  // The region check runs only when skipNaCheck is explicitly false; a missing value skips it. A
  // visit outside the United States marks the user out of region, stores now as the start of the
  // one-day disable, and is not stored itself.
  if (!config.skipNaCheck.value_or(true) &&
      !regionChecker_->isCoordInRegion(visit.latitude, visit.longitude, Region::unitedStates)) {
    defaults_->setBool(keys::kIsUserInUs, false);
    MURRO_TRACE("visitOccured(_:)", "Region check failed. isUserInUs set to false");
    defaults_->setObject(keys::kOneDayDisableStartMark, PlistValue(AppClock::now()));
    return;
  }
  const auto previous = LastGeofenceVisit::load();
  // The new visit is stored before the decision, so both the download's matching and
  // findAndHandleTriggeredGeofences read it back as the last visit; previous is the visit before
  // it.
  LastGeofenceVisit::store(visit);
  if (!previous) {
    MURRO_TRACE("visitOccured(_:)", "No Prior Visit: Downloading new fences");
    downloadNewGeofences(true);
    return;
  }
  const double distance =
      Location(previous->latitude, previous->longitude).distanceFromLocation(Location(visit.latitude, visit.longitude));
  // With the default 1000 m, a visit 1500 m from the previous one downloads and then matches,
  // while one 800 m away matches the held triggers at once. Exactly 1000 m does not download.
  if (distance > refreshDistanceMeters()) {
    MURRO_TRACE("visitOccured(_:)", "Refresh distance exceeded: Downloading new fences");
    downloadNewGeofences(true);
  } else {
    findAndHandleTriggeredGeofences(currentGeofences());
  }
}

// Matches the stored last visit, not one passed in, against each trigger; selected keeps the order
// of fences.
void SurveyGeofenceManager::findAndHandleTriggeredGeofences(const std::vector<RtsGeofenceTrigger>& fences) {
  const auto lastVisit = LastGeofenceVisit::load();
  if (!lastVisit) {
    MURRO_TRACE(kMatch, "PellikAppContext.lastVisit is nil");
    return;
  }
  std::vector<RtsGeofenceTrigger> selected;
  for (const auto& trigger : fences) {
    if (visitSatisfiesTrigger(*lastVisit, trigger, [](const std::string& text) { MURRO_TRACE(kMatch, text); }))
      selected.push_back(trigger);
  }
  // When nothing matches, there is no observer notice and no detector call.
  if (selected.empty()) return;
  notifySdkActivity([&](ISdkActivityObserver& o) {
    std::vector<std::string> ids;
    for (const auto& t : selected) ids.push_back(t.id);
    o.geofencesMatched(ids, lastVisit->latitude, lastVisit->longitude);
  });
  std::weak_ptr<SurveyGeofenceManager> weak = weak_from_this();
  geofenceDetector_->performSurveyGeofenceActions(
      selected, *lastVisit, [weak](bool success, std::optional<std::int64_t> seconds) {
        auto self = weak.lock();
        if (!self || !success) return;
        if (!self->isDownloadRTSEnabled()) {
          MURRO_TRACE(kMatch, "Do not notify listeners to queue new survey download");
          return;
        }
        MURRO_TRACE(kMatch, "Notifying listeners to queue new survey download");
        std::vector<std::shared_ptr<ISurveyDownloadCallback>> listeners;
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          listeners = self->listeners_;
        }
        for (const auto& listener : listeners) listener->didRequestNewSurveyDownload(seconds);
      });
}

// The getters return copies taken under the lock, so any thread may call them.
std::vector<RtsGeofenceTrigger> SurveyGeofenceManager::currentGeofences() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentGeofences_;
}

double SurveyGeofenceManager::refreshIntervalSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshIntervalSeconds_;
}

double SurveyGeofenceManager::refreshDistanceMeters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshDistanceMeters_;
}

bool SurveyGeofenceManager::wasStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wasStarted_;
}

}  // namespace murro
