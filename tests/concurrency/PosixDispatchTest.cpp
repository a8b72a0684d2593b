// Real threads. Waits are bounded by a generous timeout that only turns a hang
// into a failure; nothing here asserts on how fast anything happens.
#include "platform/posix/PosixDispatch.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scheduling/Locker.h"
#include "scheduling/OperationDispatcher.h"

namespace murro {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

constexpr auto kDispatchHangTimeout = std::chrono::seconds(20);

bool arrives(std::future<void>& f) { return f.wait_for(kDispatchHangTimeout) == std::future_status::ready; }

struct PosixFixture : ::testing::Test {
  std::shared_ptr<PosixClock> clock = std::make_shared<PosixClock>();
  std::unique_ptr<PosixDispatch> dispatch = std::make_unique<PosixDispatch>(clock);
};

TEST_F(PosixFixture, BlocksOnOneQueueRunInSubmissionOrderWithoutOverlapping) {
  ProductionOperationDispatcher events(dispatch->makeSerialQueue("tavlo:EventDispatcher"));
  std::vector<int> order;  // unguarded on purpose: only the queue touches it
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto step = [&](int n) {
    return [&, n] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(n);
      std::this_thread::yield();
      inside.fetch_sub(1);
    };
  };
  // Submitted from another thread too, so the queue sees real cross-thread traffic.
  std::thread producer([&] {
    events.dispatch(step(1));
    events.dispatch(step(2));
    events.dispatch(step(3));
  });
  producer.join();
  events.dispatchSync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(overlapped);
}

// A queue woken by a host thread must not preempt it: recording an event
// would otherwise cost the recording thread the queue's whole block.
TEST_F(PosixFixture, QueueThreadsRunAsBackgroundWorkThatDoesNotPreemptTheirCallers) {
  for (const char* label : {"tavlo:EventDispatcher", "tavlo:FileRollover"}) {
    ProductionOperationDispatcher queue(dispatch->makeSerialQueue(label));
    int policy = -1;
    queue.dispatchSync([&] { policy = sched_getscheduler(0); });
    EXPECT_EQ(policy, SCHED_BATCH) << label;
  }
  int mainPolicy = -1;
  ProductionOperationDispatcher(dispatch->mainQueue()).dispatchSync([&] { mainPolicy = sched_getscheduler(0); });
  EXPECT_EQ(mainPolicy, SCHED_BATCH);
}

TEST_F(PosixFixture, SynchronousDispatchReturnsTheValueAfterTheBlockRanOnTheQueue) {
  auto queue = dispatch->makeSerialQueue("values");
  auto other = dispatch->makeSerialQueue("other");
  ProductionOperationDispatcher dispatcher(queue);
  bool onQueue = false;
  bool otherCurrent = true;
  std::thread::id ranOn;
  const int value = dispatcher.dispatch<int>([&] {
    onQueue = queue->isCurrent();
    otherCurrent = other->isCurrent();
    ranOn = std::this_thread::get_id();
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(otherCurrent);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(queue->isCurrent());

  const std::string text = dispatcher.dispatch<std::string>([] { return std::string("moved out"); });
  EXPECT_EQ(text, "moved out");
}

TEST_F(PosixFixture, SyncFromManyThreadsIsSerialisedByTheQueue) {
  auto queue = dispatch->makeSerialQueue("shared-state");
  int counter = 0;  // unguarded: the queue is the only guard
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) queue->sync([&] { ++counter; });
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(counter, 800);
}

TEST_F(PosixFixture, SyncFromABlockOfAnotherQueueWaitsForThatQueue) {
  auto a = dispatch->makeSerialQueue("a");
  auto b = dispatch->makeSerialQueue("b");
  std::vector<std::string> log;
  a->sync([&] {
    b->async([&] { log.push_back("queued on b first"); });
    b->sync([&] { log.push_back("sync from a"); });
    log.push_back("back on a");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"queued on b first", "sync from a", "back on a"}));
}

TEST_F(PosixFixture, TimersFireInDateOrderAndCancelledOnesNeverRun) {
  auto queue = dispatch->makeSerialQueue("timers");
  // Held shut until every cancel is in, so a slow test thread cannot let a
  // timer run before its cancel: a cancel is due to win until the block starts.
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  queue->async([gateOpen] { gateOpen.wait(); });
  const Date base = clock->now();
  std::vector<int> fired;  // touched only on `queue`
  std::promise<void> last;
  // Scheduled out of order, some at the same date; ties keep scheduling order.
  struct Plan {
    int id;
    int offsetMs;
    bool cancel;
  };
  const std::vector<Plan> plans = {{5, 50, false}, {1, 10, false}, {3, 30, true}, {2, 30, false},
                                   {4, 30, false}, {6, 40, true},  {0, 5, false}};
  std::vector<std::shared_ptr<ITimer>> timers;
  for (const auto& p : plans) {
    timers.push_back(
        dispatch->scheduleTimer(base + milliseconds(p.offsetMs), queue, [&fired, id = p.id] { fired.push_back(id); }));
  }
  dispatch->scheduleTimer(base + milliseconds(60), queue, [&] { last.set_value(); });
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].cancel) {
      timers[i]->cancel();
      timers[i]->cancel();
      EXPECT_FALSE(timers[i]->isValid());
    }
  }
  gate.set_value();
  auto done = last.get_future();
  ASSERT_TRUE(arrives(done));
  queue->sync([] {});
  EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 4, 5}));
  for (const auto& t : timers) EXPECT_FALSE(t->isValid());
}

TEST_F(PosixFixture, TimerCancelledAfterFiringButBeforeItsBlockStartedNeverRuns) {
  auto busy = dispatch->makeSerialQueue("busy");
  auto witness = dispatch->makeSerialQueue("witness");
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  busy->async([gateOpen] { gateOpen.wait(); });

  std::atomic<bool> ran{false};
  std::promise<void> posted;
  const Date due = clock->now() + milliseconds(5);
  auto victim = dispatch->scheduleTimer(due, busy, [&] { ran = true; });
  // Same date, scheduled later: the timer thread posts it after the victim,
  // so once it runs the victim is waiting on the blocked queue.
  dispatch->scheduleTimer(due, witness, [&] { posted.set_value(); });
  auto postedFuture = posted.get_future();
  ASSERT_TRUE(arrives(postedFuture));
  EXPECT_TRUE(victim->isValid());

  std::thread canceller([&] { victim->cancel(); });
  canceller.join();
  gate.set_value();
  busy->sync([] {});
  EXPECT_FALSE(ran);
  EXPECT_FALSE(victim->isValid());
}

TEST_F(PosixFixture, DelayedBlockWithAPastDeadlineRunsOnceTheQueueIsFree) {
  auto queue = dispatch->makeSerialQueue("late");
  std::promise<void> ran;
  std::atomic<bool> onQueue{false};
  queue->asyncAfter(clock->now() - hours(1), [&] {
    onQueue = queue->isCurrent();
    ran.set_value();
  });
  auto f = ran.get_future();
  ASSERT_TRUE(arrives(f));
  EXPECT_TRUE(onQueue);
}

TEST_F(PosixFixture, DozensOfQueuesCarryTrafficFromManyThreads) {
  constexpr int kQueues = 48;
  constexpr int kPerProducer = 25;
  std::vector<std::shared_ptr<ISerialQueue>> queues;
  std::vector<int> counts(kQueues, 0);  // each slot touched only by its queue
  for (int i = 0; i < kQueues; ++i) queues.push_back(dispatch->makeSerialQueue("q" + std::to_string(i)));
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int n = 0; n < kPerProducer; ++n) {
        for (int i = 0; i < kQueues; ++i) queues[i]->async([&counts, i] { ++counts[i]; });
      }
    });
  }
  for (auto& p : producers) p.join();
  for (int i = 0; i < kQueues; ++i) {
    queues[i]->sync([] {});
    EXPECT_EQ(counts[i], 3 * kPerProducer) << "queue " << i;
  }
}

TEST_F(PosixFixture, DroppedQueueHandleStillRunsItsQueuedWork) {
  auto queue = dispatch->makeSerialQueue("short-lived");
  std::atomic<int> ran{0};
  std::promise<void> finished;
  for (int i = 0; i < 50; ++i) queue->async([&] { ++ran; });
  queue->async([&] { finished.set_value(); });
  queue.reset();
  auto f = finished.get_future();
  ASSERT_TRUE(arrives(f));
  EXPECT_EQ(ran, 50);
  // Queues come and go; making another one reaps the finished thread.
  auto next = dispatch->makeSerialQueue("next");
  int value = 0;
  next->sync([&] { value = 7; });
  EXPECT_EQ(value, 7);
}

TEST_F(PosixFixture, DestructionWithPendingWorkReleasesEverythingAndLaterCallsAreSafe) {
  auto queue = dispatch->makeSerialQueue("busy");
  // Its use count tells whether dropped work released what it captured.
  auto token = std::make_shared<std::atomic<int>>(0);
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::promise<void> started;
  queue->async([gateOpen, &started] {
    started.set_value();
    gateOpen.wait();
  });
  for (int i = 0; i < 100; ++i) queue->async([token] { ++*token; });
  auto timer = dispatch->scheduleTimer(clock->now() + hours(1), queue, [token] { ++*token; });
  queue->asyncAfter(clock->now() + hours(1), [token] { ++*token; });
  dispatch->mainQueue()->async([token] { ++*token; });
  auto startedFuture = started.get_future();
  ASSERT_TRUE(arrives(startedFuture));

  std::thread opener([&] { gate.set_value(); });
  dispatch.reset();  // finishes the running block, drops the rest
  opener.join();

  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(timer->isValid());
  timer->cancel();
  queue->async([token] { ++*token; });
  queue->asyncAfter(clock->now(), [token] { ++*token; });
  EXPECT_EQ(token.use_count(), 1);
  // A caller waiting for a value is not left hanging: the block runs on it.
  bool ran = false;
  queue->sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// Whether `queue` has stopped taking work: a block it refuses is destroyed
// at once, and with it the probe's second reference.
bool refusesWork(ISerialQueue& queue) {
  auto probe = std::make_shared<int>(0);
  queue.async([probe] {});
  return probe.use_count() == 1;
}

// The last reference to a platform can go in a block of one of its own
// queues (a host choosing another sandbox from a callback). That queue's
// block then shuts the dispatch down and waits for the other queues; one of
// them waiting in sync() for the first must not hold it up forever.
TEST_F(PosixFixture, ShutdownFromABlockOfItsOwnQueueEndsWhileAnotherQueueWaitsForThatQueue) {
  auto a = dispatch->makeSerialQueue("a");
  auto b = dispatch->makeSerialQueue("b");
  std::promise<void> aRunning, bRunning;
  std::shared_future<void> aRuns = aRunning.get_future().share();
  std::shared_future<void> bRuns = bRunning.get_future().share();
  std::atomic<bool> ranForB{false};
  std::promise<void> bDone;
  b->async([a, aRuns, &bRunning, &ranForB, &bDone] {
    bRunning.set_value();
    aRuns.wait();
    // Whether it lands before or after `a` stops taking work, the block runs
    // (on this thread once `a` cannot run it) and the wait ends.
    a->sync([&ranForB] { ranForB = true; });
    bDone.set_value();
  });
  std::promise<void> shutDown;
  // Once b's block runs: a shutdown drops the blocks a queue has not begun.
  a->async([this, bRuns, &aRunning, &shutDown] {
    bRuns.wait();
    aRunning.set_value();
    dispatch.reset();
    shutDown.set_value();
  });
  auto done = shutDown.get_future();
  ASSERT_TRUE(arrives(done)) << "the shutdown on a's thread never ended";
  auto bFinished = bDone.get_future();
  ASSERT_TRUE(arrives(bFinished));
  EXPECT_TRUE(ranForB);
  // Both queues are shut: work handed to them is dropped, a sync runs on the caller.
  EXPECT_TRUE(refusesWork(*a));
  EXPECT_TRUE(refusesWork(*b));
  bool ranHere = false;
  a->sync([&] { ranHere = true; });
  EXPECT_TRUE(ranHere);
}

// Destroys the dispatch on another thread; false when that never ends (the
// thread is then left stuck for good, and the caller's failure says so).
bool shutsDown(std::unique_ptr<PosixDispatch>& dispatch) {
  std::promise<void> shutDown;
  std::thread closer([&] {
    dispatch.reset();
    shutDown.set_value();
  });
  auto done = shutDown.get_future();
  const bool ended = arrives(done);
  if (ended) {
    closer.join();
  } else {
    closer.detach();
  }
  return ended;
}

// A block whose end drops the last handle of its own queue (a component let
// go on its own queue) retires that queue on the queue's thread while the
// shutdown is waiting for the same thread to end.
TEST_F(PosixFixture, ShutdownEndsWhileTheRunningBlockDropsTheLastHandleOfItsQueue) {
  auto queue = dispatch->makeSerialQueue("self-releasing");
  std::promise<void> started;
  queue->async([self = queue, &started] {
    started.set_value();
    // Until the shutdown has stopped this queue, then a moment more, so that
    // it is waiting for this thread when the handle goes with this block.
    while (!refusesWork(*self)) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(50));
  });
  queue.reset();  // the block's copy is now the last handle
  auto startedFuture = started.get_future();
  ASSERT_TRUE(arrives(startedFuture));
  ASSERT_TRUE(shutsDown(dispatch)) << "the shutdown never ended";
}

// How often the dispatch's timer thread has gone to sleep and woken: its
// voluntary context switches, as the kernel counts them.
std::optional<long> timerThreadWakeUps() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "murro-timers") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return std::nullopt;
}

// An idle device should not wake to look at the clock: the timer thread
// sleeps until its next timer, which still fires, and not early.
TEST_F(PosixFixture, AnIdleTimerThreadSleepsUntilItsTimerWhichStillFires) {
  auto queue = dispatch->makeSerialQueue("idle");
  const Date due = clock->now() + std::chrono::seconds(4);
  std::promise<Date> fired;
  dispatch->scheduleTimer(due, queue, [&] { fired.set_value(clock->now()); });
  std::this_thread::sleep_for(milliseconds(200));  // armed and asleep by now
  const auto before = timerThreadWakeUps();
  ASSERT_TRUE(before.has_value());
  std::this_thread::sleep_for(milliseconds(3300));
  const long wakeUps = *timerThreadWakeUps() - *before;
  auto firedAt = fired.get_future();
  ASSERT_EQ(firedAt.wait_for(kDispatchHangTimeout), std::future_status::ready);
  EXPECT_GE(firedAt.get(), due);
  // Once, should the test thread's sleep have run past the timer; a thread
  // polling every second wakes three times or more.
  EXPECT_LE(wakeUps, 1);

  // Asleep with a timer an hour ahead, the thread still ends at once at shutdown.
  auto later = dispatch->scheduleTimer(clock->now() + hours(1), queue, [] { ADD_FAILURE() << "fired at shutdown"; });
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(shutsDown(dispatch)) << "the shutdown waited for the sleeping timer thread";
  EXPECT_FALSE(later->isValid());
}

TEST(LockerTest, OwnerReentersWithoutBlockingAndOtherThreadsAreExcluded) {
  Locker locker;
  int nested = 0;
  locker.run([&] {
    locker.run([&] {
      std::lock_guard<Locker> again(locker);
      ++nested;
    });
  });
  EXPECT_EQ(nested, 1);

  long total = 0;  // unguarded but for the locker
  std::atomic<int> holders{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        locker.run([&] {
          if (holders.fetch_add(1) != 0) overlapped = true;
          std::unique_lock<Locker> reentered(locker);
          ++total;
          reentered.unlock();
          holders.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 2000);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace murro
