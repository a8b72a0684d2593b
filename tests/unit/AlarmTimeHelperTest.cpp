// Quiet hours on the user's clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "scheduling/TimeHelper.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

// 2027-01-15 00:00 UTC.
constexpr double kMidnight = 1800000000.0 - 8 * 3600;

// The given hour and minute on the UTC day of kMidnight.
Date todayAt(int hour, int minute) { return dateFromUnixSeconds(kMidnight + hour * 3600 + minute * 60); }

// Reads a date's UTC hour and minute with gmtime_r, so the table below does not depend on the
// machine's time zone.
std::optional<ClockTime> utcClock(Date date) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds(date));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return ClockTime{tm.tm_hour, tm.tm_min};
}

TEST(AlarmTimeHelperTest, WindowsCountTheirBoundaryHoursWhole) {
  const struct {
    std::optional<int> start;
    std::optional<int> end;
    int hour;
    int minute;
    bool within;
  } cases[] = {
      {22, 6, 23, 30, true},
      {22, 6, 6, 59, true},
      {22, 6, 7, 0, false},
      {22, 6, 21, 59, false},
      {22, 6, 22, 0, true},
      {22, 6, 0, 0, true},
      {9, 17, 17, 45, true},
      {9, 17, 9, 0, true},
      {9, 17, 8, 59, false},
      {9, 17, 18, 0, false},
      {5, 5, 5, 30, true},
      {5, 5, 6, 0, false},
      {0, 23, 12, 0, true},
      {23, 0, 12, 0, false},
      {23, 0, 0, 59, true},
      // No window unless both hours are real hours.
      {std::nullopt, 6, 3, 0, false},
      {22, std::nullopt, 23, 0, false},
      {-1, 6, 3, 0, false},
      {22, 24, 23, 0, false},
      {24, 6, 3, 0, false},
  };
  // From the table: the end hour counts in full, so 22 to 6 covers 6:59 but not 7:00. A start
  // after the end wraps past midnight. 5 to 5 is only the five o'clock hour. 23 to 0 covers 0:59
  // but not noon. A missing hour, or one outside 0 to 23, means no window.
  TimeHelper helper(utcClock);
  for (const auto& c : cases) {
    EXPECT_EQ(helper.isWithinRestrictedTimeWindow(todayAt(c.hour, c.minute), c.start, c.end), c.within)
        << c.start.value_or(-99) << " to " << c.end.value_or(-99) << " at " << c.hour << ":" << c.minute;
  }
}

TEST(AlarmTimeHelperTest, AnUnreadableClockIsNoWindow) {
  // A clock function that returns nothing means no window, even for hours 0 to 23.
  TimeHelper helper([](Date) { return std::optional<ClockTime>(); });
  EXPECT_FALSE(helper.isWithinRestrictedTimeWindow(todayAt(3, 0), 0, 23));
}

TEST(AlarmTimeHelperTest, TheDefaultCalendarIsTheDevicesTimeZone) {
  // The installed platform's zone, five and a half hours east of UTC.
  testing::TestSandbox sandbox;
  // localClockTime uses the zone of the platform installed by the sandbox. 20:45 UTC plus 5:30 is
  // 02:15 on the next day.
  sandbox.sim().platform->timeZone = std::make_shared<FixedTimeZone>("Asia/Kolkata", 5 * 3600 + 1800);
  auto local = localClockTime(todayAt(20, 45));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->hour, 2);
  EXPECT_EQ(local->minute, 15);
  // 20:45 UTC is 02:15 on this device: inside 1 to 3, outside 20 to 21.
  TimeHelper helper;
  EXPECT_TRUE(helper.isWithinRestrictedTimeWindow(todayAt(20, 45), 1, 3));
  EXPECT_FALSE(helper.isWithinRestrictedTimeWindow(todayAt(20, 45), 20, 21));
}

}  // namespace
}  // namespace murro
