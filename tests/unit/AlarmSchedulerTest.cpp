// The scheduler and its one-time alarms on the simulated clock.
#include <gtest/gtest.h>

#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/OneTimeAlarm.h"
#include "support/AlarmTestSupport.h"

namespace murro {
namespace {

using testing::ManualHeartbeatProvider;
using testing::plusSeconds;
using testing::SimAlarmRig;

// Starts a one-time alarm that counts its firings.
std::shared_ptr<IOneTimeAlarm> countingAlarm(SimAlarmRig& rig, Date at, int& fired) {
  // Every caller checks that a first start succeeds. The callback holds `fired` by reference, so
  // the caller's counter must outlive the alarm.
  auto alarm = AlarmFactory::instance()->createWithDate(at);
  EXPECT_TRUE(alarm->start(rig.scheduler, [&fired] { ++fired; }));
  return alarm;
}

TEST(AlarmSchedulerTest, AnAlarmWithinOneSecondOfNowFiresWhenScheduled) {
  const struct {
    double offset;
    bool firesAtOnce;
  } cases[] = {{-3600, true}, {-0.001, true}, {0, true}, {0.5, true}, {1.0, true}, {1.000001, false}, {2, false}};
  for (const auto& c : cases) {
    SimAlarmRig rig;
    int fired = 0;
    auto alarm = countingAlarm(rig, plusSeconds(rig.now(), c.offset), fired);
    EXPECT_EQ(fired, c.firesAtOnce ? 1 : 0) << c.offset;
    EXPECT_EQ(rig.scheduler->numCallbacks(), c.firesAtOnce ? 0 : 1) << c.offset;
    EXPECT_EQ(rig.traces("checkForExpiredAlarms()").front(), c.firesAtOnce ? "Expired=1" : "Expired=0") << c.offset;
  }
}

TEST(AlarmSchedulerTest, TheTimerIsAimedAtTheEarliestPendingAlarm) {
  SimAlarmRig rig;
  const Date start = rig.now();
  int late = 0;
  int early = 0;
  auto a = countingAlarm(rig, plusSeconds(start, 60), late);
  auto b = countingAlarm(rig, plusSeconds(start, 30), early);
  // The platform timer is armed on the main queue, so nothing is armed until that queue is
  // drained.
  rig.drain();  // the main queue arms the platform timer

  // The first alarm aims the timer 60 seconds out. The second, earlier one re-aims it at 30.
  EXPECT_EQ(rig.traces("setEasyTimer()"), (std::vector<std::string>{"Interval=60.0", "Interval=30.0"}));
  // Only the latest aim is armed: the first platform timer was invalidated.
  EXPECT_EQ(rig.sandbox.sim().dispatch->nextDueDate(), plusSeconds(start, 30));

  // Exactly one item runs in these 30 seconds: the tick for the earlier alarm.
  EXPECT_EQ(rig.sandbox.sim().dispatch->advanceBy(std::chrono::seconds(30)), 1u);
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(rig.traces("easyTimerTick()").size(), 1u);
  // Fired and re-aimed at the remaining alarm.
  EXPECT_EQ(rig.traces("setEasyTimer()").back(), "Interval=30.0");
  EXPECT_EQ(rig.sandbox.sim().dispatch->nextDueDate(), plusSeconds(start, 60));
  rig.advanceBy(30);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
  EXPECT_FALSE(rig.sandbox.sim().dispatch->nextDueDate().has_value());
}

TEST(AlarmSchedulerTest, AnEarliestAlarmAlreadyPastAimsTheTimerOneSecondAhead) {
  SimAlarmRig rig;
  const Date start = rig.now();
  int early = 0;
  int late = 0;
  auto a = countingAlarm(rig, plusSeconds(start, 30), early);
  auto b = countingAlarm(rig, plusSeconds(start, 60), late);
  rig.drain();
  // The clock jumps past the first alarm without its timer firing, as when
  // the process was suspended.
  rig.sandbox.sim().clock->set(plusSeconds(start, 45));
  // No tick ran during the jump, so the re-aim is asked for directly. The earliest alarm is
  // already 15 seconds past, so the interval is one second rather than a negative one.
  rig.scheduler->setEasyTimer();
  rig.drain();
  EXPECT_EQ(rig.traces("setEasyTimer()").back(), "Interval=1.0");
  EXPECT_EQ(rig.sandbox.sim().dispatch->nextDueDate(), plusSeconds(start, 46));
  rig.advanceBy(1);
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 0);
}

TEST(AlarmSchedulerTest, TimerTicksRunTheExpiryCheckOnTheSdkQueue) {
  SimAlarmRig rig;
  bool onSdkQueue = false;
  // This starts true, so the check also fails if the callback never runs.
  bool onMainQueue = true;
  auto alarm = AlarmFactory::instance()->createWithInterval(10);
  alarm->start(rig.scheduler, [&] {
    onSdkQueue = rig.sdkQueue->isCurrent();
    onMainQueue = rig.sandbox.sim().dispatch->mainQueue()->isCurrent();
  });
  rig.advanceBy(10);
  EXPECT_TRUE(onSdkQueue);
  EXPECT_FALSE(onMainQueue);
}

TEST(AlarmSchedulerTest, WithoutTheTimerOnlyAHeartbeatOrACallFindsADueAlarm) {
  auto heartbeat = std::make_shared<ManualHeartbeatProvider>();
  SimAlarmRig rig(/*useEasyTimer=*/false, heartbeat);
  rig.scheduler->start();
  rig.scheduler->start();
  // Two starts register with the heartbeat provider only once.
  EXPECT_EQ(heartbeat->registered(), 1u);  // a second start does nothing

  int fired = 0;
  auto alarm = countingAlarm(rig, plusSeconds(rig.now(), 10), fired);
  rig.advanceBy(3600);
  // With the timer turned off, an hour goes by with nothing queued and nothing fired. Only the
  // beat finds the due alarm.
  EXPECT_FALSE(rig.sandbox.sim().dispatch->nextDueDate().has_value());
  EXPECT_EQ(fired, 0);
  heartbeat->beat();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(rig.traces("onHeartbeat()"), std::vector<std::string>{""});
  EXPECT_TRUE(rig.traces("setEasyTimer()").empty());
}

TEST(AlarmSchedulerTest, StartsAndFiresWithoutAHeartbeatProvider) {
  // With no heartbeat provider, start() still succeeds (empty trace), and the timer alone fires
  // the alarm.
  SimAlarmRig rig(/*useEasyTimer=*/true, nullptr);
  rig.scheduler->start();
  EXPECT_EQ(rig.traces("start()"), std::vector<std::string>{""});
  int fired = 0;
  auto alarm = countingAlarm(rig, plusSeconds(rig.now(), 5), fired);
  rig.advanceBy(5);
  EXPECT_EQ(fired, 1);
}

TEST(AlarmSchedulerTest, DueAlarmsFireInTheOrderTheyWereScheduled) {
  SimAlarmRig rig;
  std::vector<std::string> order;
  const Date start = rig.now();
  // The later date first: order is the list's, not the dates'.
  const std::pair<std::string, double> plan[] = {{"b", 20}, {"a", 10}, {"c", 15}};
  std::vector<std::shared_ptr<IOneTimeAlarm>> alarms;
  for (const auto& [name, offset] : plan) {
    alarms.push_back(AlarmFactory::instance()->createWithDate(plusSeconds(start, offset)));
    alarms.back()->start(rig.scheduler, [&order, name = name] { order.push_back(name); });
  }
  // One check finds all three due.
  rig.sandbox.sim().clock->set(plusSeconds(start, 25));
  // A single explicit check at 25 seconds sees all three as due and runs them in scheduling order:
  // b, a, c.
  rig.scheduler->checkForExpiredAlarms();
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(rig.traces("checkForExpiredAlarms()").back(), "Expired=3");
}

TEST(AlarmSchedulerTest, RescheduleReplacesAnItemAndRemoveTakesOnlyItsOwn) {
  SimAlarmRig rig;
  struct Counter final : ISchedulerCallback {
    void elapsed() override { ++calls; }
    int calls = 0;
  };
  auto first = std::make_shared<Counter>();
  auto second = std::make_shared<Counter>();
  const Date start = rig.now();
  rig.scheduler->scheduleAlarm(plusSeconds(start, 100), first);
  // Scheduling the same callback object again replaces its entry: the 50-second date takes the
  // place of 100, and the count stays at one.
  rig.scheduler->scheduleAlarm(plusSeconds(start, 50), first);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 1);
  rig.scheduler->scheduleAlarm(plusSeconds(start, 70), second);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 2);

  rig.advanceBy(50);
  EXPECT_EQ(first->calls, 1);  // at its second date, once
  // Removing `second` drops only its entry. `first` already fired at 50 and was taken off, so
  // nothing remains, and its old 100-second date never returns.
  rig.scheduler->removeScheduledAlarm(second);
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
  rig.advanceBy(100);
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 0);
}

TEST(AlarmSchedulerTest, ACallbackMaySchedulePendingAndDueAlarmsFromInsideAFiring) {
  SimAlarmRig rig;
  int inner = 0;
  int later = 0;
  std::shared_ptr<IOneTimeAlarm> innerAlarm;
  std::shared_ptr<IOneTimeAlarm> laterAlarm;
  auto outer = AlarmFactory::instance()->createWithInterval(5);
  outer->start(rig.scheduler, [&] {
    // An alarm scheduled for now inside a firing is found in the same pass, so `inner` is 1 after
    // the first 5 seconds. The one at +5 waits for the next 5.
    innerAlarm = countingAlarm(rig, rig.now(), inner);
    laterAlarm = countingAlarm(rig, plusSeconds(rig.now(), 5), later);
  });
  rig.advanceBy(5);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(later, 0);
  rig.advanceBy(5);
  EXPECT_EQ(later, 1);
}

TEST(AlarmSchedulerTest, AOneTimeAlarmStartsOnceAndFiresOnce) {
  SimAlarmRig rig;
  int fired = 0;
  auto alarm = countingAlarm(rig, plusSeconds(rig.now(), 10), fired);
  // A second start while pending fails with a trace, and there is still a single entry.
  EXPECT_FALSE(alarm->start(rig.scheduler, [&] { fired += 100; }));
  EXPECT_EQ(rig.traces("start(_:callback:)"), std::vector<std::string>{"Timer already set. Not starting"});
  EXPECT_EQ(rig.scheduler->numCallbacks(), 1);
  rig.advanceBy(3600);
  EXPECT_EQ(fired, 1);
  // Even after firing, the alarm refuses to start, so it fires only once in total.
  EXPECT_FALSE(alarm->start(rig.scheduler, [&] { fired += 100; }));
  rig.advanceBy(3600);
  EXPECT_EQ(fired, 1);
}

TEST(AlarmSchedulerTest, AStoppedOneTimeAlarmNeverFiresNorStartsAgain) {
  SimAlarmRig rig;
  int fired = 0;
  auto alarm = countingAlarm(rig, plusSeconds(rig.now(), 10), fired);
  alarm->stop();
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
  EXPECT_FALSE(alarm->start(rig.scheduler, [&] { ++fired; }));
  rig.advanceBy(60);
  EXPECT_EQ(fired, 0);

  // Stopped before it was ever started: a late start must not bring it back.
  auto never = AlarmFactory::instance()->createWithInterval(1);
  // Stopped before its first start, the alarm refuses every later start.
  never->stop();
  EXPECT_FALSE(never->start(rig.scheduler, [&] { ++fired; }));
  rig.advanceBy(60);
  EXPECT_EQ(fired, 0);
  // Neither refused start leaves an error behind.
  EXPECT_TRUE(Tracer::errorManager().get().empty());
}

TEST(AlarmSchedulerTest, ElapsingWithNothingToCallIsAStoredError) {
  SimAlarmRig rig;
  int fired = 0;
  auto alarm = std::make_shared<OneTimeAlarm>(plusSeconds(rig.now(), 10));
  alarm->start(rig.scheduler, [&] { ++fired; });
  // elapsed() is called by hand. The first call runs the callback; the second finds nothing to
  // call and stores exactly one error, tagged with this method and class.
  alarm->elapsed();
  alarm->elapsed();
  EXPECT_EQ(fired, 1);
  auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Nothing to call");
  EXPECT_EQ(errors[0].method, "elapsed()");
  EXPECT_EQ(errors[0].className, "OneTimeAlarm");
}

TEST(AlarmSchedulerTest, AnIntervalAlarmIsDueThatLongAfterItsCreation) {
  SimAlarmRig rig;
  auto alarm = AlarmFactory::instance()->createWithInterval(90.5);
  // The fire date is creation time plus the interval, fractional seconds included.
  EXPECT_EQ(alarm->fireDate(), plusSeconds(rig.now(), 90.5));
}

TEST(AlarmSchedulerTest, TheArchiveKeepsTheFireDateAndAMissingOneMeansNow) {
  SimAlarmRig rig;
  const Date when = plusSeconds(rig.now(), 1234.5);
  OneTimeAlarm alarm(when);
  // The archive is a record whose class name is OneTimeAlarm, with the date under "fireDate".
  // Restoring it gives back the same fire date.
  auto decoded = keyed_archive::unarchive(keyed_archive::archive(alarm.archive()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(keyed_archive::className(*decoded), "OneTimeAlarm");
  EXPECT_EQ(decoded->asDict()->at("fireDate"), PlistValue(when));
  EXPECT_EQ(OneTimeAlarm::fromArchive(*decoded)->fireDate(), when);

  PlistDict wrongType = keyed_archive::record("OneTimeAlarm");
  wrongType["fireDate"] = PlistValue("tomorrow");
  for (const PlistValue& archived :
       {PlistValue(keyed_archive::record("OneTimeAlarm")), PlistValue(wrongType), PlistValue(std::int64_t{7})}) {
    // A record with no fireDate, one whose fireDate is a string, and a bare integer all restore to
    // an alarm due now.
    auto restored = OneTimeAlarm::fromArchive(archived);
    EXPECT_EQ(restored->fireDate(), rig.now());
    // Decoded alarms are not started: they are nobody's pending firing.
    EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
  }
}

}  // namespace
}  // namespace murro
