#pragma once
// Barometric pressure and relative altitude during a pull, one `altimeter`
// event per sample the platform delivers.
#include <memory>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "platform/MotionServices.h"
#include "sensing/ISensorPullingManager.h"
#include "sensing/SensorPullState.h"

namespace murro {

class AltimeterManager final : public IAltimeterManager {
 public:
  // `queue` null is the process's "tavlo:AltimeterManager".
  AltimeterManager(std::shared_ptr<IAltimeter> altimeter, std::shared_ptr<ISdkEventRecorder> eventRecorder,
                   std::shared_ptr<ISerialQueue> queue = nullptr);

  void start(const SensorPullContext& context) override;
  void stop() override;

  std::string description() const { return "AltimeterManager"; }
  SensorPullContext sensorPullContext() const { return state_->context(); }

 private:
  const std::shared_ptr<IAltimeter> altimeter_;
  const std::shared_ptr<ISdkEventRecorder> eventRecorder_;
  const std::shared_ptr<ISerialQueue> queue_;
  // Shared with the platform's handler, which may outlive this manager.
  const std::shared_ptr<SensorPullState> state_ = std::make_shared<SensorPullState>();
};

}  // namespace murro
