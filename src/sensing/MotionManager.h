#pragma once
// Device motion during a pull. Its samples are not recorded: running the
// motion coprocessor alongside the pull is what matters, and the pull's
// record says that it ran and since when the device has been up.
#include <memory>
#include <optional>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "platform/MotionServices.h"
#include "sensing/ISensorPullingManager.h"
#include "sensing/SensorPullState.h"

namespace murro {

class MotionManager final : public ISensorComponent {
 public:
  static constexpr double kUpdateIntervalSeconds = 1.0;

  // `bootTime` null reads the device's boot time; `queue` null is the
  // process's "tavlo:MotionQueue".
  MotionManager(std::shared_ptr<IDeviceMotion> motionManager, std::shared_ptr<ISdkEventRecorder> eventRecorder,
                std::optional<Date> bootTime, std::shared_ptr<ISerialQueue> queue = nullptr);

  void start(const SensorPullContext& context) override;
  void stop() override;

  std::string description() const { return "MotionManager"; }
  SensorPullContext sensorPullContext() const { return state_.context(); }

 private:
  const std::shared_ptr<IDeviceMotion> motionManager_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::optional<Date> bootTime_;
  const std::shared_ptr<ISerialQueue> queue_;
  SensorPullState state_;
};

}  // namespace murro
