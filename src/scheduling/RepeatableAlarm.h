#pragma once
// A periodic alarm that survives process death: it stores the date it last
// fired under its owner's key plus ":lastFired" and arms a one-time alarm one
// interval after that. An alarm that came due while the process was dead
// fires once, as soon as it is started again; missed periods are not caught
// up, and each next firing is one interval after the actual one.
//
// Its lock guards its own state only and is never held while it calls the
// scheduler, a one-time alarm or the owner's callback (see AlarmScheduler.h
// for why). Firings of one alarm never overlap: while the owner's callback
// runs, an interval update only records the new interval, which the re-arm
// after the callback then uses, and a stop keeps the re-arm from happening.
// Owners keep their alarm: the pending one-time alarm holds it only weakly,
// so one that nobody holds any more fires no more.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scheduling/Alarms.h"
#include "scheduling/Locker.h"

namespace murro {

class RepeatableAlarm final : public IRepeatableAlarm, public std::enable_shared_from_this<RepeatableAlarm> {
 public:
  RepeatableAlarm(std::shared_ptr<IAlarmFactory> oneTimeAlarmFactory, std::shared_ptr<IDefaultsStore> defaults,
                  const std::string& key, double interval, std::shared_ptr<IScheduler> scheduler,
                  std::function<void()> callback);

  void start() override;
  void stop() override;
  std::optional<Date> fireDate() const override;
  std::optional<Date> lastFireDate() const override;
  double interval() const override;
  void updateInterval(double interval) override;

  const std::string& lastFiredKey() const { return lastFiredKey_; }

 private:
  // Makes a one-time alarm at `next` the current one; called with the lock held.
  std::shared_ptr<IOneTimeAlarm> replaceOneTimeAlarm(Date next);
  // Stops `previous` and starts `next` with the firing routine (no lock held).
  void arm(const std::shared_ptr<IOneTimeAlarm>& previous, const std::shared_ptr<IOneTimeAlarm>& next);
  void alarmFired(const std::shared_ptr<IOneTimeAlarm>& fired);
  void storeLastFired(Date date);
  // The stored last firing, or now (stored) when it lies ahead of the clock.
  std::optional<Date> lastFiringNotAhead();

  const std::shared_ptr<IAlarmFactory> oneTimeAlarmFactory_;
  const std::shared_ptr<IDefaultsStore> defaults_;
  const std::string lastFiredKey_;
  const std::shared_ptr<IScheduler> scheduler_;
  const std::function<void()> callback_;

  mutable Locker locker_;
  std::shared_ptr<IOneTimeAlarm> oneTimeAlarm_;
  double interval_;
  bool firing_ = false;  // the owner's callback is running
  bool stopped_ = false;
};

}  // namespace murro
