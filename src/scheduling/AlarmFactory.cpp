/*
 * Hands out the SDK's alarms: one-time alarms by date or by interval, and repeatable alarms that
 * receive the factory itself, a defaults store and a key. instance() shares one factory for the
 * whole process. createRepeatable refuses a non-positive interval by tracing an error and
 * returning null, so callers must check the result.
 */
#include "scheduling/AlarmFactory.h"

#include "diagnostics/Tracer.h"
#include "scheduling/OneTimeAlarm.h"
#include "scheduling/RepeatableAlarm.h"

namespace murro {

std::shared_ptr<AlarmFactory> AlarmFactory::instance() {
  // A function-local static is built on the first call, only once even when first calls race, and
  // is owned by a shared_ptr, as shared_from_this() requires.
  static const auto factory = std::make_shared<AlarmFactory>();
  return factory;
}

std::shared_ptr<IOneTimeAlarm> AlarmFactory::createWithDate(Date date) { return std::make_shared<OneTimeAlarm>(date); }

std::shared_ptr<IOneTimeAlarm> AlarmFactory::createWithInterval(double interval) {
  return OneTimeAlarm::withInterval(interval);
}

std::shared_ptr<IRepeatableAlarm> AlarmFactory::createRepeatable(std::shared_ptr<IDefaultsStore> defaults,
                                                                 const std::string& key, double interval,
                                                                 std::shared_ptr<IScheduler> scheduler,
                                                                 std::function<void()> callback) {
  // Zero, negative values and NaN (which fails this comparison) get no alarm.
  if (interval > 0) {
    // shared_from_this() throws bad_weak_ptr if this factory is not owned by a shared_ptr.
    return std::make_shared<RepeatableAlarm>(shared_from_this(), std::move(defaults), key, interval,
                                             std::move(scheduler), std::move(callback));
  }
  MURRO_TRACE_ERROR("createRepeatable(_:key:interval:scheduler:callback:)",
                    "non-positive interal: " + secondsText(interval) + " for key: " + key);
  return nullptr;
}

}  // namespace murro
