/*
 * Starts and stops device-motion updates for a pull and records only a meta event, never the
 * samples. start() begins the pull state and writes the meta event with the pull's ids and, when a
 * boot time is known, that time. Only then does it check availability and start updates at
 * one-second intervals, into a handler that drops every sample. stop() ends the pull state, and it
 * stops updates only when the device reports motion available.
 */
#include "sensing/MotionManager.h"

#include "app/DateTexts.h"
#include "diagnostics/Tracer.h"
#include "sensing/SensorQueues.h"

namespace murro {

MotionManager::MotionManager(std::shared_ptr<IDeviceMotion> motionManager,
                             std::shared_ptr<ISdkEventRecorder> eventRecorder, std::optional<Date> bootTime,
                             std::shared_ptr<ISerialQueue> queue)
    : motionManager_(std::move(motionManager)),
      eventRecorder_(std::move(eventRecorder)),
      bootTime_(bootTime),
      queue_(queue ? std::move(queue) : motionQueue()) {}

void MotionManager::start(const SensorPullContext& context) {
  MURRO_TRACE("start(_:)", context.description());
  state_.begin(context);
  EventDetails details;
  addPullContext(details, context);
  if (bootTime_) {
    details["use_boot_time"] = "yes";
    // The platform's default description of a date has this same form.
    details["boot"] = DateTexts::usLocaleFormatter().format(*bootTime_);
  }
  eventRecorder_->write(EventType::motionManagerMeta, std::move(details));

  // The meta event has already been written and the pull state is still begun when motion is
  // unavailable, so the pull's record still shows that it ran, and stop() later ends the state.
  if (!motionManager_->isDeviceMotionAvailable()) {
    MURRO_TRACE("start(_:)", "not available");
    return;
  }
  // The interval is set before the updates start, so they run at one sample per second from their
  // first delivery.
  motionManager_->setDeviceMotionUpdateInterval(kUpdateIntervalSeconds);
  motionManager_->startDeviceMotionUpdates(
      queue_, [](const std::optional<DeviceMotionSample>&, const std::optional<MotionError>&) {});
}

void MotionManager::stop() {
  MURRO_TRACE("stop()", "");
  state_.end();
  if (motionManager_->isDeviceMotionAvailable()) motionManager_->stopDeviceMotionUpdates();
}

}  // namespace murro
