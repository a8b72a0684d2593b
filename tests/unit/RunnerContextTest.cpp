// The component graph as the coordinator builds it: which queue a component's
// work runs on and which collaborators it is built over.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/AppClock.h"
#include "app/SdkVersion.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "notices/ErrorUploader.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/RunnerContext.h"
#include "sensing/HeartbeatProvider.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

// Notes, for every trace of one function, which of the SDK's two queues
// wrote it.
class QueueWatchingRecorder final : public ISdkEventRecorder {
 public:
  struct Seen {
    bool onEventQueue;
    bool onSdkQueue;
  };
  explicit QueueWatchingRecorder(std::string function) : function_(std::move(function)) {}
  // Only debug events whose tag equals the function name given at construction are noted, each
  // with which queue was current when it was written.
  void write(EventType type, EventDetails details) override {
    if (type != EventType::debug) return;
    const auto* tag = details.at("tag").asString();
    if (!tag || *tag != function_) return;
    // Locked because traces may be written on a queue thread while the test thread calls seen().
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({DefaultOperationDispatcher::eventDispatcher()->isCurrent(),
                     DefaultOperationDispatcher::sdkDispatcher()->isCurrent()});
  }
  // Returns a copy made under the lock, so the caller reads it without holding the mutex.
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  const std::string function_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST(RunnerContextTest, TheErrorUploaderSendsOnTheEventQueue) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<QueueWatchingRecorder>("uploadErrors(url:callback:)");
  setSharedEventRecorder(recorder);
  // One stored error, so the upload is expected to write exactly one matching trace.
  Tracer::errorManager().save(
      MurroError{"Thing", "disk full", 42, "src/x/Thing.cpp", "doIt()", SdkVersion::number(), AppClock::now()});
  auto& context = RunnerContext::shared();
  // The callback's result is ignored; the test only checks which queue the trace was written on.
  context.errorUploader->uploadErrors("http://127.0.0.1:1/v1/notices", [](auto) {});
  sandbox.drain();
  // Cleared before reading, so later code does not write into this recorder.
  setSharedEventRecorder(nullptr);
  const auto seen = recorder->seen();
  ASSERT_EQ(seen.size(), 1u) << "one stored error, one notice";
  EXPECT_TRUE(seen[0].onEventQueue);
  EXPECT_FALSE(seen[0].onSdkQueue);
}

TEST(RunnerContextTest, TheHeartbeatProviderIsBuiltOverTheVisitAndLocationSourcesWithoutSwitchingThemOn) {
  TestSandbox sandbox;
  auto& context = RunnerContext::shared();
  ASSERT_TRUE(context.heartbeatProvider);
  EXPECT_EQ(context.heartbeatProvider->visitDetector(), context.visitDetector);
  EXPECT_EQ(context.heartbeatProvider->significantManager(), context.significantManager);
  sandbox.drain();
  // Read after draining, so any queued work that switched monitoring on would already show.
  const auto activity = sandbox.sim().location->activity();
  EXPECT_EQ(activity.monitoringVisits, 0) << "only a start switches visits on";
  EXPECT_EQ(activity.monitoringSignificant, 0);

  // Both signals wake every registered callback, in registration order.
  HeartbeatProvider provider(context.visitDetector, context.significantManager);
  std::vector<std::string> woken;
  provider.registerForHeartbeatsWithCallback([&] { woken.push_back("first"); });
  provider.registerForHeartbeatsWithCallback([&] { woken.push_back("second"); });
  // One visit and one location change each wake both callbacks, giving the four entries in order.
  provider.visitOccured(Visit(40.7128, -74.006, 15, AppClock::now(), Visit::noDeparture, "c", "1", "p", false, true,
                              AppClock::now(), false));
  provider.onLocationChanged(LocationChangedArgs(LocationReading(LocationFix{}, false)));
  EXPECT_EQ(woken, (std::vector<std::string>{"first", "second", "first", "second"}));
}

}  // namespace
}  // namespace murro
