#include "sensing/ActivityManager.h"

#include <algorithm>

#include "app/AppClock.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "diagnostics/Tracer.h"
#include "sensing/SensorQueues.h"

namespace murro {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

void recordActivity(ISdkEventRecorder& recorder, const MotionActivitySample& sample, const char* context,
                    const SensorPullContext& current) {
  EventDetails details;
  details["activity_context"] = context;
  details["walking"] = flag(sample.walking);
  details["running"] = flag(sample.running);
  details["stationary"] = flag(sample.stationary);
  details["automotive"] = flag(sample.automotive);
  details["cycling"] = flag(sample.cycling);
  details["unknown"] = flag(sample.unknown);
  details["confidence"] = sensorNumberText(static_cast<std::int64_t>(sample.confidence));
  details["start_date"] = DateTexts::usLocaleFormatter().format(sample.startDate);
  addPullContext(details, current);
  recorder.write(EventType::activity, std::move(details));
}

}  // namespace

ActivityManager::ActivityManager(std::shared_ptr<IMotionActivityManager> activity,
                                 std::shared_ptr<ISdkEventRecorder> eventRecorder,
                                 std::shared_ptr<IDefaultsStore> defaults, int maxActivityPullCount,
                                 std::shared_ptr<ISerialQueue> queue)
    : activity_(std::move(activity)),
      eventRecorder_(std::move(eventRecorder)),
      defaults_(std::move(defaults)),
      maxActivityPullCount_(std::max(0, maxActivityPullCount)),
      queue_(queue ? std::move(queue) : activityQueue()) {}

void ActivityManager::start(const SensorPullContext& context) {
  MURRO_TRACE("start(_:)", context.description());
  const std::uint64_t generation = state_->begin(context);
  generation_.store(generation);
  if (!activity_->isActivityAvailable()) {
    MURRO_TRACE("start(_:)", "not available");
    answeredGeneration_->store(generation);  // nothing to come, nothing to ask again
    return;
  }
  const Date now = AppClock::now();
  const Date from = historyStart(*defaults_, keys::kActivityLastRecorded, now);
  activity_->queryActivity(
      from, now, queue_,
      [state = state_, recorder = eventRecorder_, answered = answeredGeneration_, generation,
       limit = static_cast<std::size_t>(maxActivityPullCount_)](const std::vector<MotionActivitySample>& samples,
                                                                const std::optional<MotionError>& error) {
        state->ifCurrent(generation, [&](const SensorPullContext& current) {
          answered->store(generation);
          if (error) {
            MURRO_TRACE_ERROR("start(_:)", "historical: " + error->description);
            return;
          }
          const std::size_t first = samples.size() > limit ? samples.size() - limit : 0;
          for (std::size_t i = first; i < samples.size(); ++i) {
            recordActivity(*recorder, samples[i], "historical", current);
          }
        });
      });
  activity_->startActivityUpdates(
      queue_, [state = state_, recorder = eventRecorder_, generation](const MotionActivitySample& sample) {
        state->ifCurrent(generation, [&](const SensorPullContext& current) {
          recordActivity(*recorder, sample, "realtime", current);
        });
      });
  updating_.store(true);
}

void ActivityManager::stop() {
  MURRO_TRACE("stop()", "");
  state_->end();
  // Read after end(): from here on no answer can still be recorded.
  const bool historyAnswered = answeredGeneration_->load() == generation_.load();
  if (historyAnswered) defaults_->setObject(keys::kActivityLastRecorded, AppClock::now());
  if (updating_.exchange(false)) activity_->stopActivityUpdates();
}

}  // namespace murro
