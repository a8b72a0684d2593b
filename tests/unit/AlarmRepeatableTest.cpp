// Repeatable alarms: their first start, the stored last firing, the
// overdue-once rule, interval updates and stopping, on the simulated clock.
#include <gtest/gtest.h>

#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/RepeatableAlarm.h"
#include "support/AlarmTestSupport.h"

namespace murro {
namespace {

using testing::plusSeconds;
using testing::SimAlarmRig;

// The key given to the factory. The tests below show that the alarm stores nothing under it
// itself. Its last firing goes under kStoredKey, which is this key with ":lastFired" added.
constexpr const char* kKey = "tavlo:configuration:alarm";
constexpr const char* kStoredKey = "tavlo:configuration:alarm:lastFired";

// Holds the alarm and the simulated instants at which its callback ran. It lives on the heap, so
// the callback can keep a raw pointer that stays valid while the returned shared_ptr is copied
// around.
struct Repeating {
  std::shared_ptr<IRepeatableAlarm> alarm;
  std::vector<Date> firings;
};

// A repeatable alarm on the rig's scheduler that records when it fires.
std::shared_ptr<Repeating> repeating(SimAlarmRig& rig, double interval,
                                     std::shared_ptr<IDefaultsStore> defaults = nullptr,
                                     const std::string& key = kKey) {
  // The callback captures the rig by reference and the Repeating by raw pointer. Neither the rig
  // nor the returned shared_ptr may go away while the alarm can still fire.
  auto r = std::make_shared<Repeating>();
  // A null defaults argument falls back to the sandbox platform's store. The scheduler is read
  // from rig.scheduler at this moment, so tests that replace it get new alarms on the replacement.
  r->alarm = AlarmFactory::instance()->createRepeatable(defaults ? defaults : rig.sandbox.sim().platform->defaults, key,
                                                        interval, rig.scheduler,
                                                        [&rig, raw = r.get()] { raw->firings.push_back(rig.now()); });
  return r;
}

// Writes the date with setAndEncodeObjectMurro under kStoredKey. A later start then reads it as
// the last firing, as if an earlier process had fired the alarm then.
void storeLastFired(SimAlarmRig& rig, Date date) {
  rig.sandbox.sim().platform->defaults->setAndEncodeObjectMurro(PlistValue(date), kStoredKey);
}

// Trace lines print dates with the US-locale formatter, so the expected strings are built with the
// same one.
std::string text(Date d) { return DateTexts::usLocaleFormatter().format(d); }

TEST(AlarmRepeatableTest, AFirstStartStoresNowAndFiresOneIntervalLater) {
  SimAlarmRig rig;
  const Date start = rig.now();
  auto r = repeating(rig, 3600);
  EXPECT_FALSE(r->alarm->lastFireDate().has_value());
  r->alarm->start();

  EXPECT_EQ(r->alarm->lastFireDate(), start);
  EXPECT_EQ(r->alarm->fireDate(), plusSeconds(start, 3600));
  // start() traces the last firing, the interval and the next date. For a first start, the last
  // firing is the start instant and the next date is 3600 seconds later.
  EXPECT_EQ(rig.traces("start()"), std::vector<std::string>{"last=" + text(start) + ", interval=3600.0, next date =" +
                                                            text(plusSeconds(start, 3600))});
  rig.advanceBy(3599);
  EXPECT_TRUE(r->firings.empty());
  rig.advanceBy(1);
  EXPECT_EQ(r->firings, std::vector<Date>{plusSeconds(start, 3600)});
  // Once it has fired, the last firing becomes the firing instant (start + 3600). reset() then
  // aims one interval further, at start + 7200.
  EXPECT_EQ(rig.traces("alarmFired()"), std::vector<std::string>{kStoredKey});
  EXPECT_EQ(r->alarm->lastFireDate(), plusSeconds(start, 3600));
  EXPECT_EQ(rig.traces("reset()"), std::vector<std::string>{"next date =" + text(plusSeconds(start, 7200))});
}

TEST(AlarmRepeatableTest, TheLastFiringIsStoredAsAnArchivedDateUnderTheKeyPlusLastFired) {
  SimAlarmRig rig;
  auto r = repeating(rig, 60);
  r->alarm->start();
  rig.advanceBy(60);
  ASSERT_EQ(r->firings.size(), 1u);
  auto raw = rig.sandbox.sim().platform->defaults->dataForKey(kStoredKey);
  ASSERT_TRUE(raw.has_value());
  // The stored value is a keyed archive of the date itself, not a plain plist date.
  EXPECT_EQ(keyed_archive::unarchive(*raw), PlistValue(r->firings[0]));
  EXPECT_FALSE(rig.sandbox.sim().platform->defaults->objectForKey(kKey).has_value());
}

TEST(AlarmRepeatableTest, AnythingButAnArchivedDateCountsAsNoLastFiring) {
  const std::vector<PlistValue> stored = {PlistValue("2027-01-15"), PlistValue(Bytes{1, 2, 3}),
                                          PlistValue(keyed_archive::archive(PlistValue(std::int64_t{5})))};
  // Each stored value is a plain string, raw bytes, or an archived integer. None is an archived
  // date, so lastFireDate() stays empty and start() behaves like a first start. A fresh rig per
  // value keeps the stores apart.
  for (const auto& value : stored) {
    SimAlarmRig rig;
    rig.sandbox.sim().platform->defaults->setObject(kStoredKey, value);
    auto r = repeating(rig, 600);
    EXPECT_FALSE(r->alarm->lastFireDate().has_value());
    r->alarm->start();
    EXPECT_EQ(r->alarm->lastFireDate(), rig.now());
    EXPECT_EQ(r->alarm->fireDate(), plusSeconds(rig.now(), 600));
  }
}

TEST(AlarmRepeatableTest, AnAlarmOverdueFromADeadProcessFiresOnceAtStart) {
  SimAlarmRig rig;
  const Date start = rig.now();
  // With the last firing five hours back and an interval of one hour, the alarm is four hours
  // overdue when it starts.
  storeLastFired(rig, plusSeconds(start, -5 * 3600));
  auto r = repeating(rig, 3600);
  r->alarm->start();
  // Five periods were missed; they are not caught up.
  EXPECT_EQ(r->firings, std::vector<Date>{start});
  EXPECT_EQ(r->alarm->lastFireDate(), start);
  EXPECT_EQ(r->alarm->fireDate(), plusSeconds(start, 3600));
  rig.advanceBy(3599);
  EXPECT_EQ(r->firings.size(), 1u);
  rig.advanceBy(1);
  EXPECT_EQ(r->firings, (std::vector<Date>{start, plusSeconds(start, 3600)}));
}

TEST(AlarmRepeatableTest, TheRhythmCarriesAcrossARestartThroughTheDefaultsFile) {
  SimAlarmRig rig;
  const Date start = rig.now();
  const std::string path = rig.sandbox.dir() + "/restart.plist";
  {
    auto defaults = std::make_shared<PlistDefaultsStore>(path);
    auto r = repeating(rig, 3600, defaults);
    r->alarm->start();
    // Firings come at 1 h, 2 h and 3 h, and the stored last firing is start + 3 h.
    rig.advanceBy(3.5 * 3600);
    EXPECT_EQ(r->firings.size(), 3u);
    // The process dies: no stop, nothing flushed beyond what the alarm flushed.
  }
  // A new process: a new scheduler and store reading the same file.
  auto scheduler = std::make_shared<AlarmScheduler>(nullptr, true, rig.queues);
  rig.scheduler = scheduler;
  auto reopened = std::make_shared<PlistDefaultsStore>(path);
  auto r = repeating(rig, 3600, reopened);
  // Before start(), the reopened store already yields 3 h from the file. Start therefore aims at 4
  // h rather than one interval after the restart.
  EXPECT_EQ(r->alarm->lastFireDate(), plusSeconds(start, 3 * 3600));
  r->alarm->start();
  EXPECT_EQ(r->alarm->fireDate(), plusSeconds(start, 4 * 3600));
  rig.advanceBy(0.5 * 3600);
  EXPECT_EQ(r->firings, std::vector<Date>{plusSeconds(start, 4 * 3600)});

  // Dead for a whole day this time: one firing at start, not twenty-four.
  rig.sandbox.sim().clock->set(plusSeconds(start, 28 * 3600));
  auto third = std::make_shared<AlarmScheduler>(nullptr, true, rig.queues);
  rig.scheduler = third;
  auto again = repeating(rig, 3600, std::make_shared<PlistDefaultsStore>(path));
  again->alarm->start();
  EXPECT_EQ(again->firings, std::vector<Date>{plusSeconds(start, 28 * 3600)});
}

TEST(AlarmRepeatableTest, IntervalUpdatesRescheduleFromTheStoredLastFiring) {
  const struct {
    double newInterval;
    bool firesAtOnce;
    double nextAfterUpdate;         // seconds from now
    std::size_t firingsByHalfHour;  // counting the one at once
  } cases[] = {
      // Last fired 30 minutes ago with an interval of one hour.
      {600, true, 600, 4},     // due 20 minutes ago: fires now, then every 10 minutes
      {1801, true, 1801, 1},   // due in one second: within the tolerance
      {1802, false, 2, 1},     // due in two seconds
      {2400, false, 600, 1},   // due in 10 minutes
      {7200, false, 5400, 0},  // due in 90 minutes
  };
  // Each case sets the due date to the stored last firing plus the new interval, which is now +
  // newInterval − 1800. For 600 that is 20 minutes ago: the alarm fires now, then at 600, 1200 and
  // 1800 seconds, four in all. For 1802 it is now + 2, outside the one-second tolerance, so it
  // waits.
  for (const auto& c : cases) {
    SimAlarmRig rig;
    const Date now = rig.now();
    storeLastFired(rig, plusSeconds(now, -1800));
    auto r = repeating(rig, 3600);
    r->alarm->start();
    ASSERT_EQ(r->alarm->fireDate(), plusSeconds(now, 1800));
    r->alarm->updateInterval(c.newInterval);
    EXPECT_EQ(r->alarm->interval(), c.newInterval);
    EXPECT_EQ(r->firings.size(), c.firesAtOnce ? 1u : 0u) << c.newInterval;
    EXPECT_EQ(r->alarm->fireDate(), plusSeconds(now, c.nextAfterUpdate)) << c.newInterval;
    EXPECT_EQ(rig.traces("updateInterval(_:)").front(),
              "new interval: " + secondsText(c.newInterval) + ", last fire date: " + text(plusSeconds(now, -1800)));
    // The pending firing at now + 1800 from start() has been replaced, not joined: exactly one
    // entry remains.
    EXPECT_EQ(rig.scheduler->numCallbacks(), 1) << c.newInterval;
    // Only the new one-time alarm is pending: the old date passes quietly.
    rig.advanceBy(1800);
    EXPECT_EQ(r->firings.size(), c.firingsByHalfHour) << c.newInterval;
  }
}

// A clock set back (by the user, by a restored backup) leaves the last
// firing in the future: counted from there, the alarm would stay silent for
// days. It counts as now instead, at a start and at an interval update.
TEST(AlarmRepeatableTest, ALastFiringAheadOfTheClockCountsAsNow) {
  // Both paths are checked. One stores a date three days ahead before start. The other also stores
  // it again just before an interval update.
  for (const bool update : {false, true}) {
    SimAlarmRig rig;
    const Date now = rig.now();
    storeLastFired(rig, plusSeconds(now, 3 * 86400));
    auto r = repeating(rig, 3600);
    r->alarm->start();
    if (update) {
      storeLastFired(rig, plusSeconds(now, 3 * 86400));  // set back again while it runs
      r->alarm->updateInterval(1800);
    }
    const double interval = update ? 1800 : 3600;
    EXPECT_EQ(r->alarm->lastFireDate(), now) << update;
    EXPECT_EQ(r->alarm->fireDate(), plusSeconds(now, interval)) << update;
    rig.advanceBy(interval * 3);
    // Three intervals give exactly three firings, which could only happen if counting began at
    // now.
    EXPECT_EQ(r->firings.size(), 3u) << update;
  }
}

TEST(AlarmRepeatableTest, UpdatingToTheSameIntervalDoesNothing) {
  SimAlarmRig rig;
  auto r = repeating(rig, 3600);
  r->alarm->start();
  const auto fireDate = r->alarm->fireDate();
  rig.advanceBy(100);
  // Even 100 seconds into the period, asking for the same 3600 leaves the fire date alone and
  // writes no update trace.
  r->alarm->updateInterval(3600);
  EXPECT_EQ(r->alarm->fireDate(), fireDate);
  EXPECT_TRUE(rig.traces("updateInterval(_:)").empty());
}

TEST(AlarmRepeatableTest, UpdatingANeverFiredAlarmStoresNowAsItsLastFiring) {
  SimAlarmRig rig;
  auto r = repeating(rig, 3600);
  r->alarm->updateInterval(120);
  // A never-started, never-fired alarm has no last firing, traced as "nil". The update makes now
  // the last firing, so the next date is now + 120.
  EXPECT_EQ(rig.traces("updateInterval(_:)").front(), "new interval: 120.0, last fire date: nil");
  EXPECT_EQ(r->alarm->lastFireDate(), rig.now());
  EXPECT_EQ(r->alarm->fireDate(), plusSeconds(rig.now(), 120));
}

TEST(AlarmRepeatableTest, AStoppedAlarmStaysStopped) {
  SimAlarmRig rig;
  auto r = repeating(rig, 60);
  r->alarm->start();
  rig.advanceBy(60);
  ASSERT_EQ(r->firings.size(), 1u);
  r->alarm->stop();
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
  // After stop() the alarm still counts as started, so this start is refused with the "Already
  // started" trace.
  r->alarm->start();
  EXPECT_EQ(rig.traces("start()").back(), std::string("Unable to start. Already started. ") + kStoredKey);
  // The update after stop() arms nothing: a whole simulated day passes with no further firing and
  // no pending entry.
  r->alarm->updateInterval(30);
  rig.advanceBy(24 * 3600);
  EXPECT_EQ(r->firings.size(), 1u);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
}

TEST(AlarmRepeatableTest, StartingTwiceKeepsOnePendingFiring) {
  SimAlarmRig rig;
  auto r = repeating(rig, 60);
  r->alarm->start();
  const auto fireDate = r->alarm->fireDate();
  rig.advanceBy(30);
  // A second start 30 seconds in is refused. The original fire date and its single scheduler entry
  // remain.
  r->alarm->start();
  EXPECT_EQ(rig.traces("start()").back(), std::string("Unable to start. Already started. ") + kStoredKey);
  EXPECT_EQ(r->alarm->fireDate(), fireDate);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 1);
}

TEST(AlarmRepeatableTest, NonPositiveIntervalsMakeNoAlarm) {
  const std::pair<double, std::string> cases[] = {{0, "0.0"}, {-5, "-5.0"}, {-0.25, "-0.25"}};
  for (const auto& [interval, printed] : cases) {
    SimAlarmRig rig;
    // Each interval is zero or negative. The factory returns null and leaves an error in the
    // Tracer's error manager, naming the interval as printed and the key.
    auto r = repeating(rig, interval, nullptr, "wifimanager:alarm");
    EXPECT_EQ(r->alarm, nullptr) << interval;
    auto errors = Tracer::errorManager().get();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().message, "non-positive interal: " + printed + " for key: wifimanager:alarm");
  }
}

TEST(AlarmRepeatableTest, StoppingFromItsOwnCallbackEndsTheAlarm) {
  SimAlarmRig rig;
  int fired = 0;
  std::shared_ptr<IRepeatableAlarm> alarm;
  // The callback captures `alarm` by reference. It is assigned before start(), so the pointer is
  // set by the time the callback runs.
  alarm =
      AlarmFactory::instance()->createRepeatable(rig.sandbox.sim().platform->defaults, kKey, 60, rig.scheduler, [&] {
        ++fired;
        // Stopping inside the callback means the alarm is not re-armed after this firing: one
        // firing in an hour, no pending entries.
        alarm->stop();
      });
  alarm->start();
  rig.advanceBy(3600);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
}

TEST(AlarmRepeatableTest, AnUpdateFromItsOwnCallbackTakesEffectAfterThatFiringOnly) {
  SimAlarmRig rig;
  const Date start = rig.now();
  std::vector<Date> firings;
  std::shared_ptr<IRepeatableAlarm> alarm;
  alarm =
      AlarmFactory::instance()->createRepeatable(rig.sandbox.sim().platform->defaults, kKey, 3600, rig.scheduler, [&] {
        firings.push_back(rig.now());
        // Already overdue from the stored last firing:
        // re-arming here would fire it a second time.
        alarm->updateInterval(60);
      });
  alarm->start();
  rig.advanceBy(3600 + 150);
  EXPECT_EQ(firings, (std::vector<Date>{plusSeconds(start, 3600), plusSeconds(start, 3660), plusSeconds(start, 3720)}));
}

TEST(AlarmRepeatableTest, AnIntervalInsideTheToleranceFiresOncePerWakeInsteadOfRecursing) {
  SimAlarmRig rig;
  // Half a second is inside the tolerance, so each next date is already due when it is set.
  auto r = repeating(rig, 0.5);
  r->alarm->start();
  rig.advanceBy(10);
  ASSERT_GE(r->firings.size(), 2u);
  // Firings still come more than kAlarmTolerance apart, with one pending entry. The alarm waits
  // for the next wake rather than firing again at once from inside its own firing.
  for (std::size_t i = 1; i < r->firings.size(); ++i) EXPECT_GT(r->firings[i] - r->firings[i - 1], kAlarmTolerance);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 1);
}

TEST(AlarmRepeatableTest, AnAlarmNobodyHoldsFiresNoMore) {
  SimAlarmRig rig;
  int fired = 0;
  {
    auto alarm = AlarmFactory::instance()->createRepeatable(rig.sandbox.sim().platform->defaults, kKey, 60,
                                                            rig.scheduler, [&] { ++fired; });
    // The only shared_ptr to the alarm ends with this scope. The scheduler entry left behind does
    // not keep it firing: ten minutes pass without a call.
    alarm->start();
  }
  rig.advanceBy(600);
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace murro
