#include "sensing/WifiManager.h"

#include "app/DefaultsKeys.h"
#include "diagnostics/Tracer.h"

namespace murro {

// Records one sample under the running pull.
struct WifiManager::Sampler {
  std::shared_ptr<SensorPullState> state;
  std::shared_ptr<ISdkEventRecorder> recorder;
  std::shared_ptr<IObfuscator> obfuscator;
  std::shared_ptr<INetworkHelper> network;

  void sample(std::uint64_t generation) const {
    // The network name is not read (the platform hands it out only with an
    // entitlement the SDK does not ask for). Obfuscating the empty name gives
    // the empty text and logs an error each time, which every minute of every
    // pull would push the real errors out of the five-record error store.
    const std::string ssid;
    const std::string ssidText = ssid.empty() ? std::string() : obfuscator->obfuscate(ssid);
    // Asked before taking the pull's lock: the answer may take a moment.
    const bool reachable = network->isConnectedToWifi();
    state->ifCurrent(generation, [&](const SensorPullContext& current) {
      EventDetails details;
      details["ssid"] = ssidText;
      details["is_connected"] = false;
      details["is_reachable"] = reachable;
      details["wifi_ssid_override"] = 1;
      addPullContext(details, current);
      recorder->write(EventType::wifi, std::move(details));
    });
  }
};

WifiManager::WifiManager(std::shared_ptr<IScheduler> alarmScheduler, std::shared_ptr<ISdkEventRecorder> eventRecorder,
                         std::shared_ptr<IObfuscator> obfuscateUtil, std::shared_ptr<INetworkHelper> networkHelper,
                         std::shared_ptr<IDefaultsStore> defaults, std::shared_ptr<IAlarmFactory> alarmFactory)
    : alarmScheduler_(std::move(alarmScheduler)),
      defaults_(std::move(defaults)),
      alarmFactory_(std::move(alarmFactory)),
      sampler_(std::make_shared<Sampler>(
          Sampler{state_, std::move(eventRecorder), std::move(obfuscateUtil), std::move(networkHelper)})) {}

void WifiManager::start(const SensorPullContext& context, double pollInterval) {
  MURRO_TRACE("start(_:pollInterval:)", context.description() + ", pollInterval=" + secondsText(pollInterval));
  const std::uint64_t generation = state_->begin(context);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pollInterval_ = pollInterval;
  }
  sampler_->sample(generation);

  stopAlarm();
  if (!(pollInterval > 0)) {
    MURRO_TRACE_ERROR("start(_:pollInterval:)", "cannot start with negative interval: " + secondsText(pollInterval));
    return;
  }
  // The sample just taken counts as the alarm's first firing. A firing kept
  // from an earlier pull would make the alarm come due at once and record a
  // second sample right beside the first.
  defaults_->removeObject(std::string(keys::kWifiManagerAlarm) + keys::kLastFiredSuffix);
  auto alarm = alarmFactory_->createRepeatable(defaults_, keys::kWifiManagerAlarm, pollInterval, alarmScheduler_,
                                               [sampler = sampler_, generation] { sampler->sample(generation); });
  if (!alarm) return;  // the factory has logged why
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alarm_ = alarm;
  }
  alarm->start();
}

void WifiManager::stop() {
  MURRO_TRACE("stop()", "");
  state_->end();
  stopAlarm();
}

void WifiManager::stopAlarm() {
  std::shared_ptr<IRepeatableAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alarm = std::move(alarm_);
    alarm_.reset();
  }
  if (alarm) alarm->stop();
}

std::optional<double> WifiManager::pollInterval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pollInterval_;
}

std::shared_ptr<IRepeatableAlarm> WifiManager::alarm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alarm_;
}

}  // namespace murro
