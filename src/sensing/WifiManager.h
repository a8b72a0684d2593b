#pragma once
// Wi-Fi state during a pull: one `wifi` event when the pull starts and one
// per poll interval after that, on a repeatable alarm, until the pull ends.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "net/NetworkHelper.h"
#include "net/StringObfuscator.h"
#include "platform/DefaultsStore.h"
#include "scheduling/Alarms.h"
#include "sensing/ISensorPullingManager.h"
#include "sensing/SensorPullState.h"

namespace murro {

class WifiManager final : public IWifiManager {
 public:
  WifiManager(std::shared_ptr<IScheduler> alarmScheduler, std::shared_ptr<ISdkEventRecorder> eventRecorder,
              std::shared_ptr<IObfuscator> obfuscateUtil, std::shared_ptr<INetworkHelper> networkHelper,
              std::shared_ptr<IDefaultsStore> defaults, std::shared_ptr<IAlarmFactory> alarmFactory);

  void start(const SensorPullContext& context, double pollInterval) override;
  void stop() override;

  std::string description() const { return "WifiManager"; }
  SensorPullContext sensorPullContext() const { return state_->context(); }
  std::optional<double> pollInterval() const;
  std::shared_ptr<IRepeatableAlarm> alarm() const;

 private:
  struct Sampler;
  void stopAlarm();

  const std::shared_ptr<IScheduler> alarmScheduler_;
  const std::shared_ptr<IDefaultsStore> defaults_;
  const std::shared_ptr<IAlarmFactory> alarmFactory_;
  // Shared with the alarm's callback, which may outlive this manager.
  const std::shared_ptr<SensorPullState> state_ = std::make_shared<SensorPullState>();
  const std::shared_ptr<Sampler> sampler_;

  mutable std::mutex mutex_;
  std::optional<double> pollInterval_;
  std::shared_ptr<IRepeatableAlarm> alarm_;
};

}  // namespace murro
