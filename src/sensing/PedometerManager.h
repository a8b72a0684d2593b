#pragma once
// Steps during a pull: the history since the previous pull ended (or the
// last day, the first time) and the live counts while the pull runs. The end
// of each pull is kept in the defaults store so the next one carries on from
// there, across launches.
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

class PedometerManager final : public ISensorComponent {
 public:
  PedometerManager(std::shared_ptr<IPedometer> pedometer, std::shared_ptr<ISdkEventRecorder> eventRecorder,
                   std::shared_ptr<IDefaultsStore> defaults);

  void start(const SensorPullContext& context) override;
  void stop() override;

  std::string description() const { return "PedometerManager"; }
  SensorPullContext sensorPullContext() const { return state_->context(); }

 private:
  const std::shared_ptr<IPedometer> pedometer_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<IDefaultsStore> defaults_;
  // Shared with the platform's handlers, which may outlive this manager.
  const std::shared_ptr<SensorPullState> state_ = std::make_shared<SensorPullState>();
  // The generation whose history query has been answered. A pull stopped
  // before its answer came keeps the stored date where it was, so the next
  // pull asks for that history again instead of skipping it.
  const std::shared_ptr<std::atomic<std::uint64_t>> answeredGeneration_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace murro
