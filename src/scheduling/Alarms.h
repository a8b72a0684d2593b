#pragma once
// What the alarm system promises its users. Every periodic activity of the
// SDK is a repeatable alarm: the platform gives a background SDK no reliable
// periodic timer, so alarms persist their last firing, fire late rather than
// never, and are examined whenever the process is woken (a one-shot timer
// aimed at the earliest alarm, or a heartbeat).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Date.h"

namespace murro {

class IDefaultsStore;

// An item is due when its date is no later than now plus this tolerance, so a
// timer that wakes a little early still finds its alarm due.
inline constexpr std::chrono::seconds kAlarmTolerance{1};

class ISchedulerCallback {
 public:
  virtual ~ISchedulerCallback() = default;
  virtual void elapsed() = 0;
};

class IScheduler {
 public:
  virtual ~IScheduler() = default;
  // Starts listening for heartbeats; a second call does nothing.
  virtual void start() = 0;
  // Replaces any pending item of the same callback object, then fires what is
  // due (possibly this one, on the caller's thread; from inside a firing,
  // right after the current callback) and re-aims the timer.
  virtual void scheduleAlarm(Date date, std::shared_ptr<ISchedulerCallback> callback) = 0;
  // Drops the pending items of this callback object and nothing else.
  virtual void removeScheduledAlarm(const std::shared_ptr<ISchedulerCallback>& callback) = 0;
  virtual int numCallbacks() const = 0;  // pending items
  // Fires every due item (on the caller's thread, in the order they were
  // scheduled) and re-aims the timer when anything fired. From inside a
  // callback of a check on the same thread it returns at once: that check
  // fires what has become due when the callback returns.
  virtual void checkForExpiredAlarms() = 0;
  // Aims the timer at the earliest pending item.
  virtual void setEasyTimer() = 0;
};

class IOneTimeAlarm {
 public:
  virtual ~IOneTimeAlarm() = default;
  // False (and nothing happens) when the alarm was started or stopped before:
  // a one-time alarm is used once; owners make a new one.
  virtual bool start(const std::shared_ptr<IScheduler>& scheduler, std::function<void()> callback) = 0;
  virtual void stop() = 0;
  virtual Date fireDate() const = 0;
};

class IRepeatableAlarm {
 public:
  virtual ~IRepeatableAlarm() = default;
  virtual void start() = 0;
  // Final: a stopped alarm neither fires nor starts again.
  virtual void stop() = 0;
  virtual std::optional<Date> fireDate() const = 0;      // the pending firing
  virtual std::optional<Date> lastFireDate() const = 0;  // the stored last firing
  virtual double interval() const = 0;                   // seconds
  virtual void updateInterval(double interval) = 0;
};

class IAlarmFactory {
 public:
  virtual ~IAlarmFactory() = default;
  virtual std::shared_ptr<IOneTimeAlarm> createWithDate(Date date) = 0;
  virtual std::shared_ptr<IOneTimeAlarm> createWithInterval(double interval) = 0;
  // Null for a non-positive interval. The alarm is not started.
  virtual std::shared_ptr<IRepeatableAlarm> createRepeatable(std::shared_ptr<IDefaultsStore> defaults,
                                                             const std::string& key, double interval,
                                                             std::shared_ptr<IScheduler> scheduler,
                                                             std::function<void()> callback) = 0;
};

// Seconds as the SDK's texts print them: shortest exact form, always with a
// fractional part ("3600.0", "0.5", "-5.0").
std::string secondsText(double seconds);

// A duration of `seconds` at the resolution of Date, NaN as zero and the
// magnitude bounded so that date arithmetic cannot overflow.
std::chrono::microseconds secondsDuration(double seconds);

}  // namespace murro
