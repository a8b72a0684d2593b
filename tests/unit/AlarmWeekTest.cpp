// A week of the SDK's rhythms on the simulated clock: every firing at its
// exact instant, none missing, none extra, in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "scheduling/AlarmFactory.h"
#include "support/AlarmTestSupport.h"
#include "support/MemoryDefaultsStore.h"

namespace murro {
namespace {

using testing::plusSeconds;
using testing::SimAlarmRig;

TEST(AlarmWeekTest, HourlyTwoHourlyAndDailyAlarmsFireOnTimeForSevenDays) {
  SimAlarmRig rig;
  // Kept in memory: this is about timing, and the store is flushed at every firing.
  auto defaults = std::make_shared<testing::MemoryDefaultsStore>();
  const Date start = rig.now();
  const std::pair<std::string, double> plan[] = {
      {"hourly", 3600}, {"twoHourly", 7200}, {"daily", 86400}, {"uploader", 14400}};

  std::vector<std::pair<Date, std::string>> fired;
  std::vector<std::shared_ptr<IRepeatableAlarm>> alarms;
  rig.scheduler->start();
  for (const auto& [name, interval] : plan) {
    alarms.push_back(AlarmFactory::instance()->createRepeatable(
        defaults, "test:" + name + ":alarm", interval, rig.scheduler,
        [&fired, &rig, name = name] { fired.emplace_back(rig.now(), name); }));
    alarms.back()->start();
  }

  const double week = 7 * 86400;
  rig.advanceBy(week);

  std::vector<std::pair<Date, std::string>> expected;
  for (const auto& [name, interval] : plan)
    for (double t = interval; t <= week; t += interval) expected.emplace_back(plusSeconds(start, t), name);

  // Time order as they happened; alarms due at one instant fire in the
  // scheduler's list order, which the comparison below leaves free.
  EXPECT_TRUE(
      std::is_sorted(fired.begin(), fired.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
  std::vector<std::pair<Date, std::string>> sorted = fired;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted.size(), 168u + 84u + 7u + 42u);
  EXPECT_EQ(sorted, expected);

  // Each alarm's stored last firing is its final one, and exactly one firing
  // of each is pending one interval later.
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    const double interval = plan[i].second;
    const double last = std::floor(week / interval) * interval;
    EXPECT_EQ(alarms[i]->lastFireDate(), plusSeconds(start, last)) << plan[i].first;
    EXPECT_EQ(alarms[i]->fireDate(), plusSeconds(start, last + interval)) << plan[i].first;
  }
  EXPECT_EQ(rig.scheduler->numCallbacks(), 4);
}

}  // namespace
}  // namespace murro
