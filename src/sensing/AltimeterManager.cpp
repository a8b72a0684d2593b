/*
 * Starts platform relative-altitude updates for a pull and turns each delivered sample into an
 * `altimeter` event carrying the pull's context, pressure and relative altitude. `start` draws a
 * generation from the shared SensorPullState before anything else. The handler records only
 * through `ifCurrent` with that generation. `stop` ends the state first and then stops the
 * platform updates.
 */
#include "sensing/AltimeterManager.h"

#include "diagnostics/Tracer.h"
#include "sensing/SensorQueues.h"

namespace murro {

AltimeterManager::AltimeterManager(std::shared_ptr<IAltimeter> altimeter,
                                   std::shared_ptr<ISdkEventRecorder> eventRecorder,
                                   std::shared_ptr<ISerialQueue> queue)
    : altimeter_(std::move(altimeter)),
      eventRecorder_(std::move(eventRecorder)),
      queue_(queue ? std::move(queue) : altimeterQueue()) {}

void AltimeterManager::start(const SensorPullContext& context) {
  MURRO_TRACE("start(_:)", context.description());
  // `begin` runs before the availability check, so a start on a device without an altimeter still
  // opens the pull in `state_`.
  const std::uint64_t generation = state_->begin(context);
  if (!altimeter_->isRelativeAltitudeAvailable()) {
    MURRO_TRACE_ERROR("start(_:)", "not available");
    return;
  }
  MURRO_TRACE("start(_:)", "available");
  // The handler holds what it needs itself: the platform may keep it past
  // this manager's life.
  altimeter_->startRelativeAltitudeUpdates(
      queue_, [state = state_, recorder = eventRecorder_, generation](const std::optional<AltitudeSample>& sample,
                                                                      const std::optional<MotionError>& error) {
        // The context written into the event is the one `ifCurrent` supplies, not the one passed
        // to `start`.
        state->ifCurrent(generation, [&](const SensorPullContext& current) {
          if (error) {
            MURRO_TRACE_ERROR("start(_:)", error->description);
            return;
          }
          if (!sample) {
            MURRO_TRACE_ERROR("start(_:)", "altitude data is nil with no error");
            return;
          }
          EventDetails details;
          addPullContext(details, current);
          details["pressure"] = sample->pressure;
          details["relative_altitude"] = sample->relativeAltitude;
          recorder->write(EventType::altimeter, std::move(details));
        });
      });
}

void AltimeterManager::stop() {
  MURRO_TRACE("stop()", "");
  state_->end();
  // Guarded by the same availability check `start` uses, so on a device without an altimeter
  // `stop` only ends the state.
  if (altimeter_->isRelativeAltitudeAvailable()) altimeter_->stopRelativeAltitudeUpdates();
}

}  // namespace murro
