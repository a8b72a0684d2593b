#pragma once
// Makes the SDK's alarms; every periodic activity gets its repeatable alarm
// here, keyed by the defaults key its last firing is kept under.
#include <memory>

#include "scheduling/Alarms.h"

namespace murro {

class AlarmFactory final : public IAlarmFactory, public std::enable_shared_from_this<AlarmFactory> {
 public:
  static std::shared_ptr<AlarmFactory> instance();

  std::shared_ptr<IOneTimeAlarm> createWithDate(Date date) override;
  std::shared_ptr<IOneTimeAlarm> createWithInterval(double interval) override;
  std::shared_ptr<IRepeatableAlarm> createRepeatable(std::shared_ptr<IDefaultsStore> defaults, const std::string& key,
                                                     double interval, std::shared_ptr<IScheduler> scheduler,
                                                     std::function<void()> callback) override;
};

}  // namespace murro
