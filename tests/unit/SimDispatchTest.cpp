/*
 * Tests a simulated dispatcher in which nothing runs until the test drains it with runUntilIdle or
 * moves simulated time with advanceTo or advanceBy. Each fixture builds a fresh SimClock at kStart
 * and a SimDispatch bound to it. Blocks read that clock to learn when they ran. The record helper
 * returns a block that appends a label to log, so the order of execution can be compared as one
 * vector. The tests cover the turn order across queues, sync, the ordering and cancellation of
 * timers, a clock that never goes back, idle sources, and timers that re-arm themselves.
 */
#include "platform/sim/SimDispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Fixed starting instant, so every expected date can be written as an offset from it.
const Date kStart = dateFromUnixSeconds(1700000000);

struct SimFixture : ::testing::Test {
  // Shared between the fixture and the dispatcher, so tests and blocks read the same simulated
  // now().
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(kStart);
  // Members initialize in declaration order, so clock must stay declared above dispatch or the
  // dispatcher would receive an empty pointer.
  SimDispatch dispatch{clock};
  std::vector<std::string> log;

  std::function<void()> record(std::string what) {
    // Captures this, so the returned block must run before the fixture is destroyed.
    return [this, what = std::move(what)] { log.push_back(what); };
  }
};

TEST_F(SimFixture, NothingRunsUntilDrainedThenEachQueueRunsInOrder) {
  auto q = dispatch.makeSerialQueue("q");
  q->async(record("1"));
  q->async(record("2"));
  q->async(record("3"));
  EXPECT_TRUE(log.empty());
  // The return value counts the blocks run; the second drain finds nothing left and returns zero.
  EXPECT_EQ(dispatch.runUntilIdle(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(dispatch.runUntilIdle(), 0u);
}

TEST_F(SimFixture, QueuesTakeTurnsInCreationOrderOneBlockAtATime) {
  auto a = dispatch.makeSerialQueue("a");
  auto b = dispatch.makeSerialQueue("b");
  // Submitted b first: the turn order still follows creation, not submission.
  b->async(record("b1"));
  b->async([&] {
    log.push_back("b2");
    a->async(record("a3"));  // work posted by a block joins the rotation
  });
  a->async(record("a1"));
  a->async(record("a2"));
  dispatch.mainQueue()->async(record("m1"));

  EXPECT_EQ(dispatch.runUntilIdle(), 6u);
  // One block per queue per turn, main queue first: m1, a1, b1, then a2, b2 (which posts a3), then
  // a3 on a's next turn, six blocks in all.
  EXPECT_EQ(log, (std::vector<std::string>{"m1", "a1", "b1", "a2", "b2", "a3"}));
}

TEST_F(SimFixture, QueueIsCurrentOnlyWhileItsBlockRuns) {
  auto a = dispatch.makeSerialQueue("a");
  auto b = dispatch.makeSerialQueue("b");
  std::vector<std::pair<bool, bool>> seen;  // (a current, b current)
  a->async([&] {
    seen.emplace_back(a->isCurrent(), b->isCurrent());
    // While b's block runs inline inside a's block, only b reports current; a becomes current
    // again once sync returns.
    b->sync([&] { seen.emplace_back(a->isCurrent(), b->isCurrent()); });
    seen.emplace_back(a->isCurrent(), b->isCurrent());
  });
  EXPECT_FALSE(a->isCurrent());
  dispatch.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, false}}));
  EXPECT_FALSE(a->isCurrent());
}

TEST_F(SimFixture, SyncRunsWhatWasQueuedAheadThenTheBlockInline) {
  auto q = dispatch.makeSerialQueue("q");
  q->async([&] {
    log.push_back("ahead");
    q->async(record("behind"));  // submitted after the sync call: must wait
  });
  // Called from outside any block: the queued "ahead" block runs first, then the sync block inline
  // before returning, while "behind" stays queued for the later drain.
  q->sync(record("sync"));
  EXPECT_EQ(log, (std::vector<std::string>{"ahead", "sync"}));
  dispatch.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"ahead", "sync", "behind"}));
}

TEST_F(SimFixture, AdvanceFiresInDateOrderWithTiesInSchedulingOrder) {
  auto q = dispatch.makeSerialQueue("q");
  std::vector<std::pair<std::string, Date>> fired;
  // The inner block copies name but captures fired and clock by reference, recording the simulated
  // time at which it fired.
  auto at = [&](std::string name) { return [&, name] { fired.emplace_back(name, clock->now()); }; };
  dispatch.scheduleTimer(kStart + minutes(10), q, at("t10"));
  q->asyncAfter(kStart + minutes(5), at("a5"));
  dispatch.scheduleTimer(kStart + minutes(5), q, at("t5"));
  auto beyond = dispatch.scheduleTimer(kStart + hours(2), q, at("late"));

  EXPECT_EQ(dispatch.nextDueDate(), kStart + minutes(5));
  // Three of the four are due by one hour; at the 5-minute tie, a5 runs before t5 because it was
  // scheduled first, and asyncAfter shares that ordering with scheduleTimer.
  EXPECT_EQ(dispatch.advanceTo(kStart + hours(1)), 3u);
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, Date>>{
                       {"a5", kStart + minutes(5)}, {"t5", kStart + minutes(5)}, {"t10", kStart + minutes(10)}}));
  EXPECT_EQ(clock->now(), kStart + hours(1));
  // A timer beyond the target date stays pending and valid.
  EXPECT_TRUE(beyond->isValid());
  EXPECT_EQ(dispatch.nextDueDate(), kStart + hours(2));
}

TEST_F(SimFixture, WorkQueuedBeforeTimeMovesRunsAtTheOldTime) {
  auto q = dispatch.makeSerialQueue("q");
  std::optional<Date> ranAt;
  q->async([&] { ranAt = clock->now(); });
  // The block queued at kStart runs before the clock moves, so it sees kStart rather than a time
  // three hours later.
  dispatch.advanceBy(hours(3));
  EXPECT_EQ(ranAt, kStart);
}

TEST_F(SimFixture, CancelledTimersNeverRunWhetherPendingOrAlreadyDue) {
  auto q = dispatch.makeSerialQueue("q");
  auto early = dispatch.scheduleTimer(kStart + seconds(1), q, record("early"));
  auto kept = dispatch.scheduleTimer(kStart + seconds(2), q, record("kept"));
  std::shared_ptr<ITimer> victim;
  // Due at the same instant as `victim` and scheduled first, so it runs
  // after the clock has reached `victim`'s date.
  dispatch.scheduleTimer(kStart + seconds(3), q, [&] {
    log.push_back("canceller");
    victim->cancel();
    victim->cancel();  // idempotent
  });
  victim = dispatch.scheduleTimer(kStart + seconds(3), q, record("victim"));

  early->cancel();
  EXPECT_FALSE(early->isValid());
  EXPECT_TRUE(kept->isValid());
  // The cancelled early timer is skipped, so the next due date is kept's.
  EXPECT_EQ(dispatch.nextDueDate(), kStart + seconds(2));

  dispatch.advanceBy(minutes(1));
  // Neither early, cancelled before it was due, nor victim, cancelled when it was already due,
  // ever runs.
  EXPECT_EQ(log, (std::vector<std::string>{"kept", "canceller"}));
  EXPECT_FALSE(kept->isValid());
  EXPECT_FALSE(victim->isValid());
  // With every timer fired or cancelled, nothing is pending and the optional is empty.
  EXPECT_FALSE(dispatch.nextDueDate().has_value());
}

TEST_F(SimFixture, TimerIsNoLongerValidOnceItsBlockRuns) {
  auto q = dispatch.makeSerialQueue("q");
  std::shared_ptr<ITimer> timer;
  std::optional<bool> validInside;
  // The timer is already invalid inside its own block.
  timer = dispatch.scheduleTimer(kStart + seconds(1), q, [&] { validInside = timer->isValid(); });
  dispatch.advanceBy(seconds(1));
  EXPECT_EQ(validInside, false);
}

TEST_F(SimFixture, PastDeadlinesRunWhenDrainedWithoutMovingTheClock) {
  auto q = dispatch.makeSerialQueue("q");
  // A deadline in the past, or equal to now, runs on a plain drain.
  q->asyncAfter(kStart - hours(1), record("delayed"));
  dispatch.scheduleTimer(kStart, q, record("timer"));
  dispatch.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"delayed", "timer"}));
  EXPECT_EQ(clock->now(), kStart);
}

TEST_F(SimFixture, ClockNeverMovesBackwards) {
  dispatch.advanceTo(kStart + hours(1));
  auto q = dispatch.makeSerialQueue("q");
  q->asyncAfter(kStart + minutes(30), record("overdue"));
  // Asking for an earlier date still runs the overdue block, but the clock stays at one hour.
  dispatch.advanceTo(kStart);
  EXPECT_EQ(log, (std::vector<std::string>{"overdue"}));
  EXPECT_EQ(clock->now(), kStart + hours(1));
}

TEST_F(SimFixture, IdleSourcesAreDrainedAlongWithTheQueues) {
  auto q = dispatch.makeSerialQueue("q");
  int completions = 2;  // like responses arriving from a network thread
  // The source is polled once the queues are empty and returns true while it posted work. The
  // count of 3 is request plus two completions, so the polls themselves are not counted.
  dispatch.addIdleSource([&] {
    if (completions == 0) return false;
    --completions;
    q->async(record("completion"));
    return true;
  });
  q->async(record("request"));
  EXPECT_EQ(dispatch.runUntilIdle(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"request", "completion", "completion"}));
}

TEST_F(SimFixture, DroppedQueueStillRunsWhatItWasGiven) {
  auto q = dispatch.makeSerialQueue("short-lived");
  q->async(record("last words"));
  q->asyncAfter(kStart + minutes(1), record("delayed"));
  // Dropping the last handle to the queue does not discard its pending immediate or delayed work.
  q.reset();
  dispatch.advanceBy(minutes(2));
  EXPECT_EQ(log, (std::vector<std::string>{"last words", "delayed"}));
}

TEST_F(SimFixture, AWeekOfHourlyRearmedTimersFiresEveryHour) {
  auto q = dispatch.makeSerialQueue("alarms");
  std::vector<Date> ticks;
  // Held in a std::function so the timer block can call arm again through the reference and
  // schedule the next hour.
  std::function<void()> arm = [&] {
    dispatch.scheduleTimer(clock->now() + hours(1), q, [&] {
      ticks.push_back(clock->now());
      arm();
    });
  };
  arm();
  // 24 * 7 = 168 hours. Each firing arms the next one an hour later.
  EXPECT_EQ(dispatch.advanceBy(hours(24 * 7)), 168u);
  ASSERT_EQ(ticks.size(), 168u);
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], kStart + hours(i + 1));
  // The 168th firing armed a timer at hour 169, past the target, so it is left pending.
  EXPECT_EQ(dispatch.nextDueDate(), kStart + hours(169));
}

}  // namespace
}  // namespace murro
