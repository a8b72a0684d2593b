// Real threads on the posix platform. Alarms fire on some threads while
// others update their intervals, stop them, make new ones and report
// heartbeats: the paths where the scheduler's lock and the alarms' locks
// meet in opposite orders. Work is bounded by counts; the one wait is
// bounded by a generous timeout that only turns a deadlock into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "app/AppClock.h"
#include "platform/Platform.h"
#include "platform/posix/PosixPlatform.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/AlarmScheduler.h"
#include "scheduling/OperationDispatcher.h"
#include "support/MemoryDefaultsStore.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

constexpr auto kHangTimeout = std::chrono::seconds(120);

// Heartbeats from whichever thread calls beat(), as the platform's location
// queues would deliver them.
class ThreadSafeHeartbeat final : public IHeartbeatProvider {
 public:
  void registerForHeartbeatsWithCallback(std::function<void()> callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.push_back(std::move(callback));
  }
  void beat() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callbacks = callbacks_;
    }
    for (const auto& c : callbacks) c();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> callbacks_;
};

// Counts firings of one repeatable alarm and notices when two overlap.
struct Probe {
  std::atomic<int> fired{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  template <class F>
  void run(F&& work) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    fired.fetch_add(1);
    work();
    inside.fetch_sub(1);
  }
};

TEST(AlarmConcurrencyTest, FiringWhileOtherThreadsUpdateStopAndAddAlarmsNeverDeadlocks) {
  testing::ScratchDir dir;
  testing::TestSandbox::writePlist(dir.file("Info.plist"),
                                   PlistValue(PlistDict{{"CFBundleIdentifier", "com.example.alarms"}}));
  installPlatform(makePosixPlatform(dir.path()));
  auto dispatch = platform().dispatch;
  auto sdkQueue = dispatch->makeSerialQueue("tavlo:DefaultDispatcher");
  const EasyTimerQueues queues{dispatch, std::make_shared<ProductionOperationDispatcher>(dispatch->mainQueue()),
                               dispatch->mainQueue(), std::make_shared<ProductionOperationDispatcher>(sdkQueue)};
  auto heartbeat = std::make_shared<ThreadSafeHeartbeat>();
  auto scheduler = std::make_shared<AlarmScheduler>(heartbeat, true, queues);
  scheduler->start();
  // In memory: every firing flushes the store, and this is about locks.
  auto defaults = std::make_shared<testing::MemoryDefaultsStore>();
  auto factory = AlarmFactory::instance();

  constexpr int kRounds = 150;
  // Intervals inside the tolerance make every update due at once, so each
  // update fires the alarm on the updating thread.
  auto shortInterval = [](int i) { return 0.25 + 0.25 * (i % 2); };

  Probe probeA;
  Probe probeB;
  std::shared_ptr<IRepeatableAlarm> alarmA;
  std::shared_ptr<IRepeatableAlarm> alarmB;
  // Intervals far off, so that a callback's update re-arms without firing:
  // two callbacks that kept making each other due would never be done.
  auto longInterval = [](int i) { return 7200.0 + 3600.0 * (i % 2); };
  // A's callback updates B and B's updates A: a firing of one takes the
  // other's lock while another thread, updating that one, may be firing it.
  alarmA = factory->createRepeatable(defaults, "test:a:alarm", 3600, scheduler, [&] {
    probeA.run([&] { alarmB->updateInterval(longInterval(probeA.fired.load())); });
  });
  alarmB = factory->createRepeatable(defaults, "test:b:alarm", 3600, scheduler, [&] {
    probeB.run([&] { alarmA->updateInterval(longInterval(probeB.fired.load())); });
  });
  alarmA->start();
  alarmB->start();

  std::atomic<int> oneShotsStarted{0};
  std::atomic<int> oneShotsFired{0};
  std::atomic<int> firedAfterStop{0};
  std::vector<std::shared_ptr<std::atomic<int>>> churnFirings;
  for (int i = 0; i < kRounds; ++i) churnFirings.push_back(std::make_shared<std::atomic<int>>(0));

  auto workload = std::async(std::launch::async, [&] {
    std::latch go(4);
    std::vector<std::thread> threads;
    // Two updaters driving A and B from opposite ends.
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) alarmA->updateInterval(shortInterval(i));
    });
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) alarmB->updateInterval(shortInterval(i + 1));
    });
    // Heartbeats, with one-time alarms that are due at once or stopped.
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        heartbeat->beat();
        auto due = factory->createWithInterval(0);
        oneShotsStarted.fetch_add(1);
        due->start(scheduler, [&] { oneShotsFired.fetch_add(1); });
        auto later = factory->createWithInterval(3600);
        later->start(scheduler, [&] { firedAfterStop.fetch_add(1); });
        later->stop();
      }
    });
    // Repeatable alarms made, fired (overdue from a "previous run"), stopped
    // from inside their own callback or from outside, all while the rest
    // runs. Another thread's check may be the one that fires such an alarm,
    // so a firing may still be finishing when stop() returns; but none
    // starts after that, and the update must not bring a stopped one back.
    threads.emplace_back([&] {
      go.arrive_and_wait();
      const Date longAgo = AppClock::now() - std::chrono::hours(48);
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "test:churn:" + std::to_string(i % 8) + ":alarm";
        defaults->setAndEncodeObjectMurro(PlistValue(longAgo), key + ":lastFired");
        auto self = std::make_shared<std::weak_ptr<IRepeatableAlarm>>();
        auto firings = churnFirings[i];
        auto churn = factory->createRepeatable(defaults, key, 60, scheduler, [self, firings, i] {
          firings->fetch_add(1);
          if (i % 2 != 0) return;
          if (auto alarm = self->lock()) alarm->stop();
        });
        *self = churn;
        churn->start();
        churn->stop();
        churn->updateInterval(0.5);
      }
    });
    for (auto& t : threads) t.join();
  });

  if (workload.wait_for(kHangTimeout) != std::future_status::ready) {
    // The threads are stuck on each other's locks; nothing can join them.
    std::fputs("alarm threads deadlocked\n", stderr);
    std::abort();
  }
  workload.get();

  EXPECT_GT(probeA.fired.load(), 0);
  EXPECT_GT(probeB.fired.load(), 0);
  EXPECT_FALSE(probeA.overlapped.load());
  EXPECT_FALSE(probeB.overlapped.load());
  // Each one-time alarm that was due fired exactly once, whichever thread's
  // check found it; stopped ones never fired, and no overdue repeatable
  // fired more than its one overdue time.
  EXPECT_EQ(oneShotsFired.load(), oneShotsStarted.load());
  EXPECT_EQ(firedAfterStop.load(), 0);
  for (const auto& firings : churnFirings) EXPECT_LE(firings->load(), 1);
  // Nothing orphaned: only A's and B's next firings are pending.
  EXPECT_EQ(scheduler->numCallbacks(), 2);
  EXPECT_TRUE(alarmA->fireDate().has_value());
  EXPECT_TRUE(alarmB->fireDate().has_value());

  alarmA->stop();
  alarmB->stop();
  EXPECT_EQ(scheduler->numCallbacks(), 0);

  // The platform stays installed until the process exits; its queues must
  // not still be running this test's timer work when it is torn down then.
  sdkQueue->sync([] {});
  alarmA.reset();
  alarmB.reset();
  scheduler.reset();
  dispatch->mainQueue()->sync([] {});
}

}  // namespace
}  // namespace murro
