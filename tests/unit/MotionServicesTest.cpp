// The motion services of both platforms: the simulator's deterministic
// sensors on the virtual clock, and the Linux platform that has none.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/posix/PosixDispatch.h"
#include "platform/posix/UnavailableMotionServices.h"
#include "platform/sim/SimMotionServices.h"
#include "support/AlarmTestSupport.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::plusSeconds;
using testing::TestSandbox;

std::vector<AltitudeSample> altitudesOver(TestSandbox& sandbox, SimMotionServices& motion, double seconds) {
  std::vector<AltitudeSample> out;
  auto altimeter = motion.makeAltimeter();
  auto queue = sandbox.sim().dispatch->makeSerialQueue("tavlo:AltimeterManager");
  altimeter->startRelativeAltitudeUpdates(
      queue, [&out, queue](const std::optional<AltitudeSample>& s, const std::optional<MotionError>& e) {
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_FALSE(e.has_value());
        if (s) out.push_back(*s);
      });
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(static_cast<long>(seconds)));
  altimeter->stopRelativeAltitudeUpdates();
  return out;
}

TEST(SimMotionServicesTest, AltimeterDeliversOnItsQueueAtItsPeriodAndStopsWhenTold) {
  TestSandbox sandbox;
  const Date start = sandbox.sim().clock->now();
  auto samples = altitudesOver(sandbox, *sandbox.sim().motion, 10);
  ASSERT_EQ(samples.size(), 5u);  // every 2 s
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].timestamp, plusSeconds(start, 2.0 * static_cast<double>(i + 1)));
    EXPECT_GT(samples[i].pressure, 95.0);  // a plausible kPa near sea level
    EXPECT_LT(samples[i].pressure, 102.0);
    EXPECT_LT(std::abs(samples[i].relativeAltitude), 5.0);
  }
  // Stopped above: time passing delivers nothing more.
  const auto before = samples.size();
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(60));
  EXPECT_EQ(samples.size(), before);
}

TEST(SimMotionServicesTest, TheSameSeedGivesTheSameSamplesAndAnotherSeedOthers) {
  TestSandbox sandbox;
  SimMotionServices first(sandbox.sim().clock, sandbox.sim().dispatch, 42);
  SimMotionServices second(sandbox.sim().clock, sandbox.sim().dispatch, 42);
  SimMotionServices other(sandbox.sim().clock, sandbox.sim().dispatch, 43);
  const Date from = sandbox.sim().clock->now();
  const Date to = plusSeconds(from, 86400);

  EXPECT_EQ(first.pedometerData(from, to).numberOfSteps, second.pedometerData(from, to).numberOfSteps);
  EXPECT_NE(first.pedometerData(from, to).numberOfSteps, other.pedometerData(from, to).numberOfSteps);

  // Two altimeters started at the same virtual instant walk alike.
  std::vector<double> a, b;
  auto queue = sandbox.sim().dispatch->makeSerialQueue("q");
  auto altA = first.makeAltimeter();
  auto altB = second.makeAltimeter();
  altA->startRelativeAltitudeUpdates(queue, [&](const auto& s, const auto&) { a.push_back(s->relativeAltitude); });
  altB->startRelativeAltitudeUpdates(queue, [&](const auto& s, const auto&) { b.push_back(s->relativeAltitude); });
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(20));
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a, b);

  other.setSeed(42);
  EXPECT_EQ(other.pedometerData(from, to).numberOfSteps, first.pedometerData(from, to).numberOfSteps);
}

TEST(SimMotionServicesTest, StepsAccumulateOnlyWhileMovingAndAddUpAcrossSpans) {
  TestSandbox sandbox;
  auto& motion = *sandbox.sim().motion;
  const Date a = sandbox.sim().clock->now();
  const Date b = plusSeconds(a, 5000);
  const Date c = plusSeconds(a, 86400);
  const auto whole = motion.pedometerData(a, c);
  const auto left = motion.pedometerData(a, b);
  const auto right = motion.pedometerData(b, c);
  EXPECT_GT(whole.numberOfSteps, 1000);   // a day has walks in it
  EXPECT_LT(whole.numberOfSteps, 80000);  // and is not a marathon
  EXPECT_LE(std::llabs(whole.numberOfSteps - left.numberOfSteps - right.numberOfSteps), 1);
  ASSERT_TRUE(whole.distance.has_value());
  EXPECT_GT(*whole.distance, 0.5 * static_cast<double>(whole.numberOfSteps));
  EXPECT_EQ(motion.pedometerData(c, a).numberOfSteps, 0);  // an inverted span holds nothing

  // Every slot's steps agree with its activity: none while still or driving.
  for (int slot = 0; slot < 144; ++slot) {
    const Date s0 = plusSeconds(a, slot * SimMotionServices::kActivitySlotSeconds);
    const Date s1 = plusSeconds(s0, 60);
    const auto activity = motion.activityAt(s0);
    const int flags = activity.stationary + activity.walking + activity.running + activity.automotive +
                      activity.cycling + activity.unknown;
    ASSERT_EQ(flags, 1);
    const bool onFoot = activity.walking || activity.running;
    EXPECT_EQ(motion.pedometerData(s0, s1).numberOfSteps > 0, onFoot);
  }
}

TEST(SimMotionServicesTest, ActivityUpdatesReportTheCurrentOneAtOnceThenOnlyChanges) {
  TestSandbox sandbox;
  auto& motion = *sandbox.sim().motion;
  auto manager = motion.makeActivityManager();
  auto queue = sandbox.sim().dispatch->makeSerialQueue("tavlo:ActivityManager");
  std::vector<MotionActivitySample> seen;
  const Date start = sandbox.sim().clock->now();
  manager->startActivityUpdates(queue, [&](const MotionActivitySample& s) { seen.push_back(s); });
  sandbox.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_LE(seen[0].startDate, start);

  sandbox.sim().dispatch->advanceBy(std::chrono::hours(6));
  manager->stopActivityUpdates();
  EXPECT_GT(seen.size(), 3u);  // six hours of ten-minute slots change a few times
  // What the live updates reported is what the history holds for the span.
  std::vector<MotionActivitySample> history;
  manager->queryActivity(plusSeconds(start, 1), plusSeconds(start, 6 * 3600), queue,
                         [&](const std::vector<MotionActivitySample>& s, const std::optional<MotionError>& e) {
                           EXPECT_FALSE(e.has_value());
                           history = s;
                         });
  sandbox.drain();
  ASSERT_EQ(history.size() + 1, seen.size());
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].startDate, seen[i + 1].startDate);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].startDate, seen[i].startDate);
}

TEST(SimMotionServicesTest, UnavailableSensorsDeliverNothingAndQueriesAnswerWithAnError) {
  TestSandbox sandbox;
  auto& motion = *sandbox.sim().motion;
  motion.setAvailability({false, false, false, false, false, false});
  auto altimeter = motion.makeAltimeter();
  auto pedometer = motion.makePedometer();
  EXPECT_FALSE(altimeter->isRelativeAltitudeAvailable());
  EXPECT_FALSE(pedometer->isStepCountingAvailable());

  int altitudes = 0;
  altimeter->startRelativeAltitudeUpdates(sandbox.sim().dispatch->makeSerialQueue("q"),
                                          [&](const auto&, const auto&) { ++altitudes; });
  std::vector<std::optional<MotionError>> errors;
  pedometer->queryPedometerData(sandbox.sim().clock->now(), sandbox.sim().clock->now(),
                                [&](const auto& s, const auto& e) {
                                  EXPECT_FALSE(s.has_value());
                                  errors.push_back(e);
                                });
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(30));
  EXPECT_EQ(altitudes, 0);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_TRUE(errors[0].has_value());
  EXPECT_EQ(errors[0]->code, kMotionNotAvailableCode);
}

TEST(UnavailableMotionServicesTest, LinuxHasNoMotionSensorsAndSaysSoOnAQueue) {
  auto dispatch = std::make_shared<PosixDispatch>(std::make_shared<PosixClock>());
  UnavailableMotionServices motion(dispatch);
  EXPECT_FALSE(motion.makeDeviceMotion()->isDeviceMotionAvailable());
  EXPECT_FALSE(motion.makeAltimeter()->isRelativeAltitudeAvailable());
  EXPECT_FALSE(motion.makeActivityManager()->isActivityAvailable());
  auto pedometer = motion.makePedometer();
  EXPECT_FALSE(pedometer->isStepCountingAvailable());
  EXPECT_FALSE(pedometer->isDistanceAvailable());
  EXPECT_FALSE(pedometer->isFloorCountingAvailable());

  std::promise<std::optional<MotionError>> answer;
  const auto caller = std::this_thread::get_id();
  pedometer->queryPedometerData(Date{}, Date{}, [&](const auto& sample, const auto& error) {
    EXPECT_FALSE(sample.has_value());
    EXPECT_NE(std::this_thread::get_id(), caller);
    answer.set_value(error);
  });
  auto error = answer.get_future().get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, kMotionNotAvailableCode);
}

}  // namespace
}  // namespace murro
