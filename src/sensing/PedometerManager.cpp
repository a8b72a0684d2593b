/*
 * Records a pull's pedometer history and live counts, and keeps in the defaults store how far
 * history has been recorded. start() opens a new generation in the shared pull state and writes a
 * capabilities meta event. It then asks for history from historyStart up to now and subscribes to
 * live updates from now. Both go through recordingHandler, which writes only while that generation
 * is still running. stop() ends the generation, and it advances the stored date only when the
 * history query of the last started generation was answered.
 */
#include "sensing/PedometerManager.h"

#include "app/AppClock.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

// `answered` (when given) learns that this generation's answer came.
MotionHandler<PedometerSample> recordingHandler(std::shared_ptr<SensorPullState> state,
                                                std::shared_ptr<ISdkEventRecorder> recorder, std::uint64_t generation,
                                                const char* context,
                                                std::shared_ptr<std::atomic<std::uint64_t>> answered = nullptr) {
  // The closure holds the state and recorder by shared pointer, so it can still run after the
  // manager is destroyed. The `context` pointer is taken as given, and the callers pass string
  // literals.
  return
      [state = std::move(state), recorder = std::move(recorder), generation, context, answered = std::move(answered)](
          const std::optional<PedometerSample>& sample, const std::optional<MotionError>& error) {
        // All of this runs under the state's lock and only while this generation is running. A
        // stale answer is dropped and not marked as answered.
        state->ifCurrent(generation, [&](const SensorPullContext& current) {
          // This is marked before the error check, so an error answer also counts as answered, and
          // stop() will then move the stored date past that history.
          if (answered) answered->store(generation);
          if (error || !sample) {
            MURRO_TRACE_ERROR("start(_:)", std::string(context) + ": " +
                                               (error ? error->description : "pedometer data is nil with no error"));
            return;
          }
          const DateFormatter& formatter = DateTexts::usLocaleFormatter();
          EventDetails details;
          details["context"] = context;
          addPullContext(details, current);
          details["start_date"] = formatter.format(sample->startDate);
          details["end_date"] = formatter.format(sample->endDate);
          details["number_of_steps"] = sensorNumberText(sample->numberOfSteps);
          // The optional measurements are written only when the sample carries them, while the
          // step count is always written.
          if (sample->distance) details["distance"] = sensorNumberText(*sample->distance);
          if (sample->floorsAscended) details["floors_ascended"] = sensorNumberText(*sample->floorsAscended);
          if (sample->floorsDescended) details["floors_descended"] = sensorNumberText(*sample->floorsDescended);
          recorder->write(EventType::pedometer, std::move(details));
        });
      };
}

}  // namespace

PedometerManager::PedometerManager(std::shared_ptr<IPedometer> pedometer,
                                   std::shared_ptr<ISdkEventRecorder> eventRecorder,
                                   std::shared_ptr<IDefaultsStore> defaults)
    : pedometer_(std::move(pedometer)), eventRecorder_(std::move(eventRecorder)), defaults_(std::move(defaults)) {}

void PedometerManager::start(const SensorPullContext& context) {
  MURRO_TRACE("start(_:)", context.description());
  const std::uint64_t generation = state_->begin(context);
  // This keeps the last started generation for stop() to compare. For example, begin returns 3,
  // the history handler stores 3, stop sees that 3 equals 3 and saves the stop time.
  generation_.store(generation);
  const Date now = AppClock::now();
  // On the first run this also writes a date one day back into the defaults store.
  const Date from = historyStart(*defaults_, keys::kPedometerLastRecorded, now);

  EventDetails meta;
  meta["step_counting_available"] = pedometer_->isStepCountingAvailable();
  meta["distance_available"] = pedometer_->isDistanceAvailable();
  meta["floor_counting_available"] = pedometer_->isFloorCountingAvailable();
  addPullContext(meta, context);
  eventRecorder_->write(EventType::pedometerMeta, std::move(meta));

  pedometer_->queryPedometerData(
      from, now, recordingHandler(state_, eventRecorder_, generation, "historical", answeredGeneration_));
  // The live handler gets no `answered` pointer, so live samples never move the stored date.
  pedometer_->startPedometerUpdates(now, recordingHandler(state_, eventRecorder_, generation, "realtime"));
}

void PedometerManager::stop() {
  MURRO_TRACE("stop()", "");
  state_->end();
  // Read after end(): from here on no answer can still be recorded.
  const bool historyAnswered = answeredGeneration_->load() == generation_.load();
  // Saving the stop time makes the next pull's history query start where this pull stopped.
  if (historyAnswered) defaults_->setObject(keys::kPedometerLastRecorded, AppClock::now());
  pedometer_->stopPedometerUpdates();
}

}  // namespace murro
