/*
 * Checks how operation dispatchers run work. The process-wide dispatchers are each made once, and
 * the main one sits on the simulated main queue. A production dispatcher runs timed work on its
 * serial queue once simulated time reaches the deadline, and runs synchronous work only after what
 * was queued before it. The inline dispatcher runs everything at once on the caller.
 */
#include "scheduling/OperationDispatcher.h"

#include <gtest/gtest.h>

#include "support/TestSandbox.h"

namespace murro {
namespace {

using std::chrono::minutes;

// The sandbox owns the simulated platform, so `sim` must be declared after it. `kStart` is read
// from the simulated clock when the fixture is built, before any test advances it.
struct SimPlatformFixture : ::testing::Test {
  testing::TestSandbox sandbox;
  SimPlatform& sim = sandbox.sim();
  const Date kStart = sim.clock->now();
};

// Only a `ProductionOperationDispatcher` exposes a queue. Any other dispatcher gives null here, so
// the `ASSERT_NE` checks below fail instead of dereferencing null.
std::shared_ptr<ISerialQueue> queueOf(const std::shared_ptr<IOperationDispatcher>& dispatcher) {
  auto production = std::dynamic_pointer_cast<ProductionOperationDispatcher>(dispatcher);
  return production ? production->dispatchQueue() : nullptr;
}

// Each accessor hands back the same shared object on every call, compared by pointer.
TEST_F(SimPlatformFixture, ProcessWideDispatchersAreMadeOnceOnTheirQueues) {
  auto sdk = DefaultOperationDispatcher::sdkDispatcher();
  auto events = DefaultOperationDispatcher::eventDispatcher();
  auto main = DefaultOperationDispatcher::mainQueueDispatcher();
  EXPECT_EQ(DefaultOperationDispatcher::sdkDispatcher(), sdk);
  EXPECT_EQ(DefaultOperationDispatcher::eventDispatcher(), events);
  EXPECT_EQ(DefaultOperationDispatcher::mainQueueDispatcher(), main);

  ASSERT_NE(queueOf(sdk), nullptr);
  ASSERT_NE(queueOf(events), nullptr);
  EXPECT_EQ(queueOf(sdk)->label(), "tavlo:DefaultDispatcher");
  EXPECT_EQ(queueOf(events)->label(), "tavlo:EventDispatcher");
  // The main-queue dispatcher's queue is compared with the simulated main queue itself, not with a
  // label.
  EXPECT_EQ(queueOf(main), sim.dispatch->mainQueue());
}

TEST_F(SimPlatformFixture, DelayedDispatchRunsOnTheQueueOnceTheDeadlineHasPassed) {
  auto queue = sim.dispatch->makeSerialQueue("geofence");
  ProductionOperationDispatcher dispatcher(queue);
  std::optional<Date> ranAt;
  bool onQueue = false;
  dispatcher.dispatch(kStart + minutes(10), [&] {
    ranAt = sim.clock->now();
    onQueue = queue->isCurrent();
  });
  // At nine minutes the ten-minute deadline has not passed, so nothing has run yet.
  sim.dispatch->advanceTo(kStart + minutes(9));
  EXPECT_FALSE(ranAt);
  sim.dispatch->advanceTo(kStart + minutes(30));
  // Advancing straight to thirty minutes still runs the work when the clock reads exactly ten
  // minutes. The simulated clock stops at each deadline on the way.
  EXPECT_EQ(ranAt, kStart + minutes(10));
  EXPECT_TRUE(onQueue);

  bool late = false;
  // A deadline already in the past does not run inline. It waits until the queue is drained.
  dispatcher.dispatch(kStart, [&] { late = true; });
  sim.dispatch->runUntilIdle();
  EXPECT_TRUE(late);
}

TEST_F(SimPlatformFixture, SynchronousDispatchRunsQueuedWorkFirstAndHandsBackMoveOnlyValues) {
  ProductionOperationDispatcher dispatcher(sim.dispatch->makeSerialQueue("values"));
  int seen = 0;
  // This call only queues the work. The synchronous call below must run it first, so `seen` is 5
  // when the doubling runs and the result is 10.
  dispatcher.dispatch([&] { seen = 5; });
  // Returning a `unique_ptr` shows that the result is moved out to the caller, never copied.
  auto value = dispatcher.dispatch<std::unique_ptr<int>>([&] { return std::make_unique<int>(seen * 2); });
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 10);
  // `dispatch<void>` is synchronous too, so `seen` is already 0 when the next line reads it.
  dispatcher.dispatch<void>([&] { seen = 0; });
  EXPECT_EQ(seen, 0);
}

TEST(InlineOperationDispatcherTest, RunsEverythingAtOnceOnTheCaller) {
  InlineOperationDispatcher dispatcher;
  std::vector<int> order;
  dispatcher.dispatch([&] { order.push_back(1); });
  order.push_back(2);
  // The size is read inside the dispatched block and is already 2. The first block ran at once,
  // before `order.push_back(2)`.
  EXPECT_EQ(dispatcher.dispatch<int>([&] { return static_cast<int>(order.size()); }), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace murro
