// Platform sensor handlers run on their own queues and keep arriving while
// the SDK queue stops the pull. Whatever arrives is recorded before stop()
// returns or not at all, and the pedometer's stored date agrees with whether
// the history was recorded. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/DefaultsKeys.h"
#include "sensing/AltimeterManager.h"
#include "sensing/PedometerManager.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::RecordingEventRecorder;
using testing::TestSandbox;

const SensorPullContext kPull{"corr-A", "7", "parent-A"};

// A fake altimeter that only keeps the handler it is given, under its mutex, so the test can call
// it from its own threads; stopping does nothing, so late calls still reach the manager.
class HandAltimeter final : public IAltimeter {
 public:
  bool isRelativeAltitudeAvailable() const override { return true; }
  void startRelativeAltitudeUpdates(std::shared_ptr<ISerialQueue>, MotionHandler<AltitudeSample> h) override {
    std::lock_guard<std::mutex> lock(mutex);
    handler = std::move(h);
  }
  void stopRelativeAltitudeUpdates() override {}
  std::mutex mutex;
  MotionHandler<AltitudeSample> handler;
};

// A fake pedometer that keeps the history-query handler and the live-update handler apart, so the
// test can fire each one whenever it wants.
class HandPedometer final : public IPedometer {
 public:
  bool isStepCountingAvailable() const override { return true; }
  bool isDistanceAvailable() const override { return true; }
  bool isFloorCountingAvailable() const override { return true; }
  void queryPedometerData(Date, Date, MotionHandler<PedometerSample> h) override {
    std::lock_guard<std::mutex> lock(mutex);
    history = std::move(h);
  }
  void startPedometerUpdates(Date, MotionHandler<PedometerSample> h) override {
    std::lock_guard<std::mutex> lock(mutex);
    live = std::move(h);
  }
  void stopPedometerUpdates() override {}
  std::mutex mutex;
  MotionHandler<PedometerSample> history;
  MotionHandler<PedometerSample> live;
};

TEST(SensorStopConcurrencyTest, NoAltimeterSampleIsRecordedAfterStopReturns) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);  // the traces too
  auto hand = std::make_shared<HandAltimeter>();
  AltimeterManager altimeter(hand, recorder);
  altimeter.start(kPull);
  // The handler is copied under the fake's lock, so the delivering threads call their own copy and
  // never touch the fake's member.
  MotionHandler<AltitudeSample> handler;
  {
    std::lock_guard<std::mutex> lock(hand->mutex);
    handler = hand->handler;
  }
  auto count = [&] { return recorder->ofType(EventType::altimeter).size(); };

  std::atomic<bool> stopped{false};
  std::vector<std::thread> deliverers;
  // Four threads send altitudes 0.0, 0.1, 0.2 and 0.3 in a loop until the stop flag is set, then
  // 500 more each.
  for (int t = 0; t < 4; ++t) {
    deliverers.emplace_back([&, t] {
      const AltitudeSample sample{Date{}, 0.1 * t, 100.0};
      while (!stopped.load()) handler(sample, std::nullopt);
      for (int i = 0; i < 500; ++i) handler(sample, std::nullopt);  // late arrivals
    });
  }
  while (count() < 200) std::this_thread::yield();
  // Stop runs while deliveries are in flight, and atStop is read right after it returns; the flag
  // is set only after that, so every later arrival must be dropped.
  altimeter.stop();
  const std::size_t atStop = count();
  stopped.store(true);
  for (auto& d : deliverers) d.join();

  // An unchanged count shows that no sample was recorded after stop() returned.
  EXPECT_EQ(count(), atStop);
  for (const auto& e : recorder->ofType(EventType::altimeter)) {
    EXPECT_EQ(*e.details.at("correlation_id").asString(), "corr-A");
  }
}

TEST(SensorStopConcurrencyTest, APedometerStopRacingItsHistoryEitherRecordsItOrKeepsItForNextTime) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);  // the traces too
  auto hand = std::make_shared<HandPedometer>();
  auto defaults = sandbox.sim().platform->defaults;
  PedometerManager pedometer(hand, recorder, defaults);
  // Counts only the pedometer events marked "historical", which come from the history handler and
  // not from live updates.
  auto historical = [&] {
    std::size_t n = 0;
    for (const auto& e : recorder->ofType(EventType::pedometer))
      n += *e.details.at("context").asString() == "historical";
    return n;
  };

  int recorded = 0, kept = 0;
  for (int round = 0; round < 200; ++round) {
    // Each round's stop happens at a new instant, so a stored date tells whose it is.
    sandbox.sim().clock->set(sandbox.sim().clock->now() + std::chrono::seconds(10));
    const Date stopAt = sandbox.sim().clock->now();
    const Date before = *defaults->objectForKey(keys::kPedometerLastRecorded).value_or(PlistValue(Date{})).asDate();
    const std::size_t historyBefore = historical();

    pedometer.start(kPull);
    MotionHandler<PedometerSample> history, live;
    {
      std::lock_guard<std::mutex> lock(hand->mutex);
      history = hand->history;
      live = hand->live;
    }
    const PedometerSample sample{stopAt, stopAt, 12, 8.5, 0, 0};
    // This thread races stop(), calling live, then history, then live, so stop can land before,
    // between or after any of them.
    std::thread answer([&] {
      live(sample, std::nullopt);
      history(sample, std::nullopt);
      live(sample, std::nullopt);
    });
    pedometer.stop();
    const std::size_t pedometerAtStop = recorder->ofType(EventType::pedometer).size();
    answer.join();
    EXPECT_EQ(recorder->ofType(EventType::pedometer).size(), pedometerAtStop);

    const bool gotHistory = historical() > historyBefore;
    const Date stored = *defaults->objectForKey(keys::kPedometerLastRecorded)->asDate();
    if (gotHistory) {
      EXPECT_EQ(stored, stopAt);
      ++recorded;
    } else {
      // If no history was recorded, the stored date must stay as it was; on the first round, with
      // nothing stored, the test expects stopAt minus 24 hours.
      EXPECT_EQ(stored, before == Date{} ? stopAt - std::chrono::hours(24) : before);
      ++kept;
    }
  }
  EXPECT_EQ(recorded + kept, 200);
}

}  // namespace
}  // namespace murro
