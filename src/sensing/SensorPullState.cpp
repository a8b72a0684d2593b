/*
 * Implements the generation-guarded pull state, plus helpers the sensor managers share for event
 * ids, history start dates and number text. begin, end, context and ifCurrent all take one mutex,
 * so ifCurrent's record callback runs serialised with begin and end.
 */
#include "sensing/SensorPullState.h"

#include "events/JsonNumber.h"
#include "scheduling/Alarms.h"

namespace murro {

std::uint64_t SensorPullState::begin(const SensorPullContext& context) {
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = context;
  running_ = true;
  // Because of the pre-increment, the first begin returns 1, so a counter initialised to 0 never
  // matches a started generation.
  return ++generation_;
}

void SensorPullState::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = SensorPullContext();
  running_ = false;
  // end() also advances the generation. Begin, end, begin yields generations 1, 2 and 3, so
  // handlers of generation 1 stay silent even though running_ is true again.
  ++generation_;
}

SensorPullContext SensorPullState::context() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return context_;
}

bool SensorPullState::ifCurrent(std::uint64_t generation,
                                const std::function<void(const SensorPullContext&)>& record) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || generation != generation_) return false;
  record(context_);
  return true;
}

void addPullContext(EventDetails& details, const SensorPullContext& context) {
  details["correlation_id"] = context.correlationId;
  details["visit_id"] = context.visitId;
  details["parent_correlation_id"] = context.parentCorrelationId;
}

Date historyStart(IDefaultsStore& defaults, const char* key, Date now) {
  // A stored value that is not a date is treated as missing and overwritten.
  if (auto stored = defaults.objectForKey(key); stored && stored->asDate()) return *stored->asDate();
  // 86400 seconds is one day.
  const Date from = now - secondsDuration(86400);
  defaults.setObject(key, from);
  return from;
}

std::string sensorNumberText(double value) {
  std::string out;
  // A sensor has no non-finite readings to give; should one appear it is
  // written as text JSON can carry rather than dropped with its event.
  if (!appendJsonDouble(out, value)) return "nan";
  return out;
}

std::string sensorNumberText(std::int64_t value) { return std::to_string(value); }

}  // namespace murro
