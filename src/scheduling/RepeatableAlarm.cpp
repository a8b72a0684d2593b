#include "scheduling/RepeatableAlarm.h"

#include <algorithm>
#include <mutex>

#include "app/AppClock.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "diagnostics/Tracer.h"
#include "platform/DefaultsStore.h"

namespace murro {
namespace {

// A re-arm within the scheduler's tolerance would be due the moment it is
// scheduled: the alarm would fire again and again without end, on one
// stack or in one expiry check. The next firing therefore lies at least two
// tolerances ahead, so that on a real clock it too takes a second or more
// to come due.
std::chrono::microseconds rearmDelay(double interval) {
  return std::max(secondsDuration(interval), std::chrono::microseconds(2 * kAlarmTolerance));
}

}  // namespace

RepeatableAlarm::RepeatableAlarm(std::shared_ptr<IAlarmFactory> oneTimeAlarmFactory,
                                 std::shared_ptr<IDefaultsStore> defaults, const std::string& key, double interval,
                                 std::shared_ptr<IScheduler> scheduler, std::function<void()> callback)
    : oneTimeAlarmFactory_(std::move(oneTimeAlarmFactory)),
      defaults_(std::move(defaults)),
      lastFiredKey_(key + keys::kLastFiredSuffix),
      scheduler_(std::move(scheduler)),
      callback_(std::move(callback)),
      interval_(interval) {}

void RepeatableAlarm::start() {
  std::shared_ptr<IOneTimeAlarm> next;
  {
    std::lock_guard<Locker> lock(locker_);
    if (oneTimeAlarm_ || stopped_) {
      MURRO_TRACE("start()", "Unable to start. Already started. " + lastFiredKey_);
      return;
    }
    std::optional<Date> last = lastFiringNotAhead();
    if (!last) {
      // A first start counts as a firing: the first real one is a full
      // interval later.
      last = AppClock::now();
      storeLastFired(*last);
    }
    const Date nextDate = *last + secondsDuration(interval_);
    MURRO_TRACE("start()", "last=" + Tracer::convertToString(last) + ", interval=" + secondsText(interval_) +
                               ", next date =" + DateTexts::usLocaleFormatter().format(nextDate));
    next = replaceOneTimeAlarm(nextDate);
  }
  arm(nullptr, next);
}

void RepeatableAlarm::stop() {
  std::shared_ptr<IOneTimeAlarm> pending;
  {
    std::lock_guard<Locker> lock(locker_);
    stopped_ = true;
    pending = oneTimeAlarm_;
  }
  if (pending) pending->stop();
}

std::optional<Date> RepeatableAlarm::fireDate() const {
  std::lock_guard<Locker> lock(locker_);
  if (!oneTimeAlarm_) return std::nullopt;
  return oneTimeAlarm_->fireDate();
}

std::optional<Date> RepeatableAlarm::lastFireDate() const {
  auto stored = defaults_->getObjectMurro(lastFiredKey_);
  if (!stored || !stored->asDate()) return std::nullopt;
  return *stored->asDate();
}

std::optional<Date> RepeatableAlarm::lastFiringNotAhead() {
  const auto stored = lastFireDate();
  const Date now = AppClock::now();
  if (!stored || *stored <= now) return stored;
  // The clock went back (the user corrected it, a backup was restored):
  // counting from a firing that lies ahead would keep the alarm silent until
  // the clock catches up, and uploads would stop for days while the
  // seven-day purge goes on. The firing counts as now.
  MURRO_TRACE("start()", "Last firing " + Tracer::convertToString(stored) + " of " + lastFiredKey_ +
                             " lies ahead of the clock; counting from now");
  storeLastFired(now);
  return now;
}

double RepeatableAlarm::interval() const {
  std::lock_guard<Locker> lock(locker_);
  return interval_;
}

void RepeatableAlarm::updateInterval(double interval) {
  std::shared_ptr<IOneTimeAlarm> previous;
  std::shared_ptr<IOneTimeAlarm> next;
  {
    std::lock_guard<Locker> lock(locker_);
    if (interval == interval_) return;
    const std::optional<Date> stored = lastFiringNotAhead();
    MURRO_TRACE("updateInterval(_:)",
                "new interval: " + secondsText(interval) + ", last fire date: " + Tracer::convertToString(stored));
    interval_ = interval;
    // A running callback is followed by a re-arm that already uses the new
    // interval; re-arming here too would fire the alarm twice.
    if (firing_ || stopped_) return;
    Date last = AppClock::now();
    if (stored) {
      last = *stored;
    } else {
      storeLastFired(last);
    }
    previous = oneTimeAlarm_;
    next = replaceOneTimeAlarm(last + secondsDuration(interval));
    MURRO_TRACE("updateInterval(_:)", "next date =" + Tracer::convertToString(next->fireDate()));
  }
  arm(previous, next);
}

std::shared_ptr<IOneTimeAlarm> RepeatableAlarm::replaceOneTimeAlarm(Date next) {
  oneTimeAlarm_ = oneTimeAlarmFactory_->createWithDate(next);
  return oneTimeAlarm_;
}

void RepeatableAlarm::arm(const std::shared_ptr<IOneTimeAlarm>& previous, const std::shared_ptr<IOneTimeAlarm>& next) {
  if (previous) previous->stop();
  // Both weak: the scheduler holds the one-time alarm and the one-time alarm
  // holds this closure, which must not hold either of them in a cycle.
  std::weak_ptr<RepeatableAlarm> weakSelf = weak_from_this();
  std::weak_ptr<IOneTimeAlarm> weakNext = next;
  // A stop or update that got in between may have stopped `next` already;
  // it then refuses to start, which is what they asked for.
  next->start(scheduler_, [weakSelf, weakNext] {
    auto self = weakSelf.lock();
    auto fired = weakNext.lock();
    if (self && fired) self->alarmFired(fired);
  });
}

void RepeatableAlarm::alarmFired(const std::shared_ptr<IOneTimeAlarm>& fired) {
  {
    std::lock_guard<Locker> lock(locker_);
    // A one-time alarm that an update replaced or a stop cancelled while it
    // was on its way here no longer speaks for this alarm.
    if (stopped_ || fired != oneTimeAlarm_) return;
    firing_ = true;
  }
  MURRO_TRACE("alarmFired()", lastFiredKey_);
  callback_();

  const Date now = AppClock::now();
  std::shared_ptr<IOneTimeAlarm> previous;
  std::shared_ptr<IOneTimeAlarm> next;
  {
    std::lock_guard<Locker> lock(locker_);
    firing_ = false;
    // Stopped by the callback itself or by another thread meanwhile.
    if (stopped_) return;
    previous = oneTimeAlarm_;
    storeLastFired(now);
    next = replaceOneTimeAlarm(now + rearmDelay(interval_));
    MURRO_TRACE("reset()", "next date =" + Tracer::convertToString(next->fireDate()));
  }
  arm(previous, next);
}

void RepeatableAlarm::storeLastFired(Date date) {
  defaults_->setAndEncodeObjectMurro(PlistValue(date), lastFiredKey_);
  defaults_->synchronize();
}

}  // namespace murro
