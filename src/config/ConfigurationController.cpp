/*
 * Keeps the configuration refreshed. start stores the scheduler, routes the device-info log's
 * answers into applyReceived and arms a repeatable alarm whose firing calls forcePullConfig. A
 * pulled document goes through onPulled, which parses it, persists it and replaces the held copy;
 * answers from the device-info log arrive already persisted. Both paths end in
 * processNewConfiguration, which rearms the alarm when a timing changed or the running alarm's
 * interval differs, then tells activity observers and the manager's listeners. stateMutex_ guards
 * configuration_, scheduler_ and alarm_, and every callback holds the controller weakly, so a
 * destroyed controller drops late answers.
 */
#include "config/ConfigurationController.h"

#include "app/AppIdentity.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "scheduling/AlarmFactory.h"

namespace murro {
namespace {

// Seconds between pulls: the configuration's, or the built-in default's.
double pullInterval(const Configuration& config) {
  // With neither this configuration nor the default setting a pull interval, 7200 seconds is used;
  // a configuration that sets 3600 gets 3600 whatever the default says.
  return config.configurationPullInterval.value_or(
      ConfigurationManager::defaultConfiguration().configurationPullInterval.value_or(7200));
}

}  // namespace

ConfigurationController::ConfigurationController(std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                                                 std::shared_ptr<ILogDeviceInfoScheduler> logDeviceInfoScheduler,
                                                 std::shared_ptr<ConfigurationManager> configurationManager)
    : configurationManager_(std::move(configurationManager)),
      configuration_(configurationManager_->getConfiguration()),
      httpRequestHelper_(std::move(httpRequestHelper)),
      networkHelper_(std::make_shared<NetworkHelper>()),
      logDeviceInfoScheduler_(std::move(logDeviceInfoScheduler)),
      configurationDownloader_(std::make_shared<ConfigurationDownloader>(httpRequestHelper_, networkHelper_)) {}

void ConfigurationController::start(std::shared_ptr<IScheduler> scheduler) {
  // exchange sets the flag and returns the old value in one step, so of two concurrent calls only
  // the first goes on.
  if (isStarted_.exchange(true)) {
    MURRO_TRACE("start(_:)", "Already started");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Must be stored before startNewAlarm runs, which reads it and logs a fatal error when there
    // is none.
    scheduler_ = std::move(scheduler);
  }
  std::weak_ptr<ConfigurationController> weak = weak_from_this();
  if (logDeviceInfoScheduler_)
    logDeviceInfoScheduler_->setConfigurationReceiver(
        [weak](const Configuration& received, const Configuration& previous, bool withRemoteSwitch) {
          // A receiver that outlives the controller does nothing.
          if (auto self = weak.lock()) self->applyReceived(received, previous, withRemoteSwitch);
        });
  std::lock_guard<Locker> lock(locker_);
  startNewAlarm();
}

void ConfigurationController::applyReceived(const Configuration& received, const Configuration& previous,
                                            bool withRemoteSwitch) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Replaced before listeners are told, so a listener that calls configuration() sees the new
    // document.
    configuration_ = received;
  }
  processNewConfiguration(received, previous, withRemoteSwitch);
}

void ConfigurationController::startNewAlarm() {
  std::lock_guard<Locker> lock(locker_);
  std::shared_ptr<IRepeatableAlarm> old;
  std::shared_ptr<IScheduler> scheduler;
  double interval;
  {
    std::lock_guard<std::mutex> state(stateMutex_);
    old = std::move(alarm_);
    alarm_.reset();
    scheduler = scheduler_;
    interval = pullInterval(configuration_);
  }
  // The previous alarm is stopped before the new one is created, so this controller does not keep
  // two pull alarms running.
  if (old) old->stop();
  if (!scheduler) {
    Tracer::fatalLogError(description_, "startNewAlarm", "No scheduler");
    return;
  }
  // The alarm holds the controller weakly: the controller owns the alarm.
  std::weak_ptr<ConfigurationController> weak = weak_from_this();
  // The interval comes from configuration_ as held now, so callers must replace configuration_
  // before rearming, as applyReceived and onPulled do.
  auto alarm = AlarmFactory::instance()->createRepeatable(platform().defaults, kAlarmKey, interval, scheduler, [weak] {
    if (auto self = weak.lock()) self->forcePullConfig();
  });
  {
    std::lock_guard<std::mutex> state(stateMutex_);
    alarm_ = alarm;
  }
  if (alarm) alarm->start();
}

void ConfigurationController::forcePullConfig() {
  auto url = configurationEndpointUrl();
  // No request is sent; the alarm stays armed and tries again when it next fires.
  if (!url) {
    MURRO_TRACE_ERROR("forcePullConfig()", "No configuration service is set in the deployment settings");
    return;
  }
  std::weak_ptr<ConfigurationController> weak = weak_from_this();
  configurationDownloader_->sendRequest(*url, AppIdentity::appId(), [weak](std::optional<std::string> data) {
    if (auto self = weak.lock()) self->onPulled(std::move(data));
  });
}

void ConfigurationController::onPulled(std::optional<std::string> data) {
  if (!data) return;  // the downloader has logged it; the next alarm pulls again
  // Read from the file before the new document is written, so the comparison is with what the
  // previous pull or answer persisted.
  const Configuration oldConfig = ConfigurationManager::readPersistedConfiguration();
  auto newConfig = configurationManager_->parse(*data);
  // A document that does not parse leaves the file, the held configuration and the alarm
  // unchanged, and no listener is told.
  if (!newConfig) return;
  PropertyListHelper::write(*newConfig);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    configuration_ = *newConfig;
  }
  processNewConfiguration(*newConfig, oldConfig);
}

bool ConfigurationController::needsAlarmRestart(const Configuration& n, const Configuration& o) {
  // An old id of 0 marks the built-in default, so the first real document always rearms the alarm.
  if (o.id.has_value() && *o.id == 0) return true;
  // Absent settings count as settings with every member absent, so going from absent settings to
  // an empty settings object is no change.
  auto settings = [](const Configuration& c) { return c.notificationSettings.value_or(NotificationConfigSettings{}); };
  const auto ns = settings(n), os = settings(o);
  return n.configurationPullInterval != o.configurationPullInterval ||
         n.locationPullInterval != o.locationPullInterval || n.uploadInterval != o.uploadInterval ||
         n.lookBackDays != o.lookBackDays || n.notificationInterval != o.notificationInterval ||
         ns.refreshIntervalHours != os.refreshIntervalHours || ns.restrictedEndTimeHour != os.restrictedEndTimeHour ||
         ns.restrictedStartTimeHour != os.restrictedStartTimeHour;
}

void ConfigurationController::processNewConfiguration(const Configuration& newConfig, const Configuration& oldConfig,
                                                      bool withRemoteSwitch) {
  // The device-info log persists the documents it receives too, so the
  // previous file can already hold this configuration while the running
  // alarm still has an older interval: compare with the alarm itself as well,
  // or the configured pull interval would never take effect in this process.
  auto running = alarm();
  const bool staleAlarm = running && running->interval() != pullInterval(newConfig);
  if (needsAlarmRestart(newConfig, oldConfig) || staleAlarm) startNewAlarm();
  MURRO_TRACE("processNewConfiguration(newConfig:oldConfig:)", "Successfully downloaded configuration.");
  notifySdkActivity([](ISdkActivityObserver& o) { o.configurationApplied(); });
  // A pulled document arrives here with the default true; applyReceived passes on whatever the
  // device-info answer carried.
  configurationManager_->notifyAllListeners(newConfig, withRemoteSwitch);
}

QueryParameters ConfigurationController::queryStringParameters() {
  return ConfigurationDownloader::deviceParameters(*networkHelper_, false, "");
}

void ConfigurationController::logDeviceInfo(bool sendNotifications,
                                            std::shared_ptr<MurroNotificationDelegate> delegate) {
  MURRO_TRACE("logDeviceInfo(sendNotifications:notificationDelegate:)", "");
  // The device parameters are rebuilt on every call, so each log carries the current network
  // details.
  logDeviceInfoScheduler_->log(sendNotifications, std::move(delegate), queryStringParameters());
}

Configuration ConfigurationController::configuration() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Returned by value, so callers get a copy taken under the lock and are unaffected by later
  // replacements.
  return configuration_;
}

std::shared_ptr<IRepeatableAlarm> ConfigurationController::alarm() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return alarm_;
}

}  // namespace murro
