#pragma once
// Motion activity (still, walking, running, driving, cycling): the history
// since the previous run ended (or the last day, the first time) and the
// live changes while running. Built like the pull's sensors but not part of
// the sensor bag, so no pull starts it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "platform/DefaultsStore.h"
#include "platform/MotionServices.h"
#include "sensing/ISensorPullingManager.h"
#include "sensing/SensorPullState.h"

namespace murro {

class ActivityManager final : public ISensorComponent {
 public:
  static constexpr int kDefaultMaxActivityPullCount = 100;

  // `maxActivityPullCount`: at most this many of the newest history entries
  // are recorded per start (a day of history can hold hundreds).
  // `queue` null is the process's "tavlo:ActivityManager".
  ActivityManager(std::shared_ptr<IMotionActivityManager> activity, std::shared_ptr<ISdkEventRecorder> eventRecorder,
                  std::shared_ptr<IDefaultsStore> defaults, int maxActivityPullCount = kDefaultMaxActivityPullCount,
                  std::shared_ptr<ISerialQueue> queue = nullptr);

  void start(const SensorPullContext& context) override;
  void stop() override;

  std::string description() const { return "ActivityManager"; }
  SensorPullContext sensorPullContext() const { return state_->context(); }
  int maxActivityPullCount() const { return maxActivityPullCount_; }

 private:
  const std::shared_ptr<IMotionActivityManager> activity_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<IDefaultsStore> defaults_;
  const int maxActivityPullCount_;
  const std::shared_ptr<ISerialQueue> queue_;
  // Shared with the platform's handlers, which may outlive this manager.
  const std::shared_ptr<SensorPullState> state_ = std::make_shared<SensorPullState>();
  // As in PedometerManager: a run stopped before its history came keeps the
  // stored date, so the next run asks for that history again.
  const std::shared_ptr<std::atomic<std::uint64_t>> answeredGeneration_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> updating_{false};
};

}  // namespace murro
