#pragma once
// Keeps the configuration fresh: a repeatable alarm pulls the document, a
// parsed document is persisted, compared with the previous one (restarting
// the pull alarm when a timing changed) and announced to every listener.
#include <atomic>
#include <memory>
#include <mutex>

#include "config/Configuration.h"
#include "config/ConfigurationDownloader.h"
#include "config/ConfigurationManager.h"
#include "config/ILogDeviceInfoScheduler.h"
#include "scheduling/Alarms.h"
#include "scheduling/Locker.h"

namespace murro {

class IConfigurationController {
 public:
  virtual ~IConfigurationController() = default;
  virtual void start(std::shared_ptr<IScheduler> scheduler) = 0;
  virtual void forcePullConfig() = 0;
  virtual void logDeviceInfo(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> delegate) = 0;
};

class ConfigurationController final : public IConfigurationController,
                                      public std::enable_shared_from_this<ConfigurationController> {
 public:
  static constexpr const char* kAlarmKey = "tavlo:configuration:alarm";

  ConfigurationController(
      std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
      std::shared_ptr<ILogDeviceInfoScheduler> logDeviceInfoScheduler,
      std::shared_ptr<ConfigurationManager> configurationManager = ConfigurationManager::instance());

  void start(std::shared_ptr<IScheduler> scheduler) override;
  void forcePullConfig() override;
  void logDeviceInfo(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> delegate) override;
  void processNewConfiguration(const Configuration& newConfig, const Configuration& oldConfig,
                               bool withRemoteSwitch = true);
  // A configuration the device-info answer brought (already persisted):
  // taken as a pulled one is, the on/off switch only `withRemoteSwitch`.
  void applyReceived(const Configuration& received, const Configuration& previous, bool withRemoteSwitch);

  // The device details of the device-info log (no user identity).
  QueryParameters queryStringParameters();
  Configuration configuration() const;
  std::shared_ptr<IRepeatableAlarm> alarm() const;

  // Whether a new configuration changes a timing the pull alarm depends on.
  static bool needsAlarmRestart(const Configuration& newConfig, const Configuration& oldConfig);

 private:
  void startNewAlarm();  // holds locker_
  void onPulled(std::optional<std::string> data);

  const std::string description_ = "ConfigurationController";
  std::shared_ptr<ConfigurationManager> configurationManager_;
  mutable std::mutex stateMutex_;  // configuration_ and scheduler_, read from several threads
  Configuration configuration_;
  std::shared_ptr<IRepeatableAlarm> alarm_;
  std::atomic<bool> isStarted_{false};
  std::shared_ptr<IScheduler> scheduler_;
  Locker locker_;
  std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
  std::shared_ptr<INetworkHelper> networkHelper_;
  std::shared_ptr<ILogDeviceInfoScheduler> logDeviceInfoScheduler_;
  std::shared_ptr<ConfigurationDownloader> configurationDownloader_;
};

}  // namespace murro
