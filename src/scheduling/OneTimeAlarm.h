#pragma once
// One firing at a fixed date, pending on a scheduler. It fires at most once,
// and once started or stopped it never starts again: owners make a new one.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/PlistValue.h"
#include "scheduling/Alarms.h"

namespace murro {

class OneTimeAlarm final : public IOneTimeAlarm,
                           public ISchedulerCallback,
                           public std::enable_shared_from_this<OneTimeAlarm> {
 public:
  explicit OneTimeAlarm(Date fireDate);
  // Fires `interval` seconds from now.
  static std::shared_ptr<OneTimeAlarm> withInterval(double interval);

  bool start(const std::shared_ptr<IScheduler>& scheduler, std::function<void()> callback) override;
  void stop() override;
  Date fireDate() const override { return fireDate_; }
  void elapsed() override;

  // The keyed-archive form keeps only the fire date, under "fireDate". An
  // archive without a date there decodes to an alarm due now; decoded alarms
  // are not started.
  PlistValue archive() const;
  static std::shared_ptr<OneTimeAlarm> fromArchive(const PlistValue& archived);

 private:
  const Date fireDate_;
  std::mutex mutex_;
  std::function<void()> callback_;
  bool timerSet_ = false;
  bool stopped_ = false;
  // Weak: the scheduler holds this alarm while it is pending, and the
  // scheduler outlives its alarms anyway.
  std::weak_ptr<IScheduler> easyScheduler_;
};

}  // namespace murro
