#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "events/SdkEventRecorder.h"
#include "platform/posix/PosixDispatch.h"
#include "scheduling/OperationDispatcher.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

// Keeps which thread sent each event and its number within that thread.
class OrderCapturingChainHead final : public IPostFileRolloverActionPerformer {
 public:
  void write(EventType, Date, const EventDetails& details, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    order.emplace_back(*details.at("thread").asInteger(), *details.at("seq").asInteger());
  }
  void flush() override {}
  std::string description() const override { return "OrderCapturingChainHead"; }
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
};

// Callers on several threads record while a real queue thread drains what has
// gathered: every event arrives once, and each thread's events in the order it
// wrote them.
TEST(EventRecorderConcurrencyTest, ABurstFromSeveralThreadsKeepsEachThreadsOrder) {
  testing::TestSandbox sandbox;
  auto head = std::make_shared<OrderCapturingChainHead>();
  PosixDispatch dispatch(std::make_shared<PosixClock>());
  auto queue = std::make_shared<ProductionOperationDispatcher>(dispatch.makeSerialQueue("test"));
  auto recorder = std::make_shared<SdkEventRecorder>(head, queue);

  constexpr int kThreads = 4;
  constexpr int kEvents = 500;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEvents; ++i)
        recorder->write(EventType::location, EventDetails{{"thread", std::int64_t{t}}, {"seq", std::int64_t{i}}});
    });
  }
  for (auto& thread : threads) thread.join();
  queue->dispatchSync([] {});  // everything posted before has run

  std::lock_guard<std::mutex> lock(head->mutex);
  ASSERT_EQ(head->order.size(), static_cast<std::size_t>(kThreads * kEvents));
  std::vector<std::int64_t> next(kThreads, 0);
  for (const auto& [thread, seq] : head->order) {
    ASSERT_EQ(seq, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
    ++next[static_cast<std::size_t>(thread)];
  }
}

}  // namespace
}  // namespace murro
