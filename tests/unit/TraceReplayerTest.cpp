// Replay in virtual time: samples reach the location service's delegates at
// their own times, interleaved with the timers in time order.
#include <gtest/gtest.h>

#include "base/DateText.h"
#include "platform/sim/TraceReplayer.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Writes what reaches it, with the virtual time it arrived at, into one log
// the timers write into too.
class LoggingDelegate final : public ILocationManagerDelegate {
 public:
  // Holds references to the log and the clock, so both must outlive the delegate. t0 is the zero
  // that every logged time counts from.
  LoggingDelegate(std::vector<std::string>& log, SimClock& clock, Date t0) : log_(log), clock_(clock), t0_(t0) {}
  void didChangeAuthorization(LocationAuthorizationStatus status) override {
    log_.push_back(at() + " authorization " + authorizationName(status));
  }
  // Logs one entry per fix in the batch. Each entry carries the arrival time and the fix's own
  // timestamp, both in seconds after t0, so equal numbers mean the fix arrived at its stamped
  // time.
  void didUpdateLocations(const std::vector<LocationFix>& fixes) override {
    for (const auto& f : fixes)
      log_.push_back(at() + " fix stamped " +
                     std::to_string(std::chrono::duration_cast<seconds>(f.timestamp - t0_).count()));
  }
  // Errors are ignored: no case here expects them in the log.
  void didFailWithError(const LocationError&) override {}
  // A visit whose departure is distantFutureDate() counts as an arrival; any other departure date
  // makes it a departure.
  void didVisit(const PlatformVisit& visit) override {
    log_.push_back(at() + (visit.departureDate == distantFutureDate() ? " arrival" : " departure"));
  }

 private:
  // Whole seconds since t0; duration_cast truncates toward zero.
  std::string at() const { return std::to_string(std::chrono::duration_cast<seconds>(clock_.now() - t0_).count()); }
  std::vector<std::string>& log_;
  SimClock& clock_;
  Date t0_;
};

class TraceReplayerTest : public ::testing::Test {
 protected:
  // The sandbox is declared before t0, so its clock exists when t0 reads it. t0 is the zero for
  // every time in the log. The manager both updates locations and monitors visits, so fixes and
  // visits from the trace reach the logging delegate.
  TraceReplayerTest() : t0(sandbox.sim().clock->now()) {
    delegate = std::make_shared<LoggingDelegate>(log, *sandbox.sim().clock, t0);
    manager = sandbox.sim().location->makeManager();
    manager->setDelegate(delegate);
    manager->startUpdatingLocation();
    manager->startMonitoringVisits();
  }

  // The logged number comes from s, not from the clock, so a timer firing at the wrong time shows
  // only through its place in the log. Handles are kept in timers; the first case inspects the
  // last one.
  void timerAt(seconds s) {
    timers.push_back(sandbox.sim().dispatch->scheduleTimer(t0 + s, sandbox.sim().dispatch->mainQueue(), [this, s] {
      log.push_back(std::to_string(s.count()) + " timer");
    }));
  }
  // The sample time and the fix timestamp are the same instant. The coordinates never vary because
  // only times are checked.
  void fixAt(seconds s) {
    LocationFix fix;
    fix.latitude = 41.9;
    fix.longitude = -87.7;
    fix.horizontalAccuracy = 5;
    fix.timestamp = t0 + s;
    trace.samples.push_back({t0 + s, fix});
  }
  // Each call builds a fresh replayer over the sandbox's clock, dispatch and location service. It
  // replays until t0 + end and returns that run's counts.
  ReplayStats replay(seconds end) {
    TraceReplayer replayer(sandbox.sim().clock, sandbox.sim().dispatch, sandbox.sim().location);
    // These cases follow the trace's own samples.
    replayer.setContinuousUpdates(false);
    return replayer.replay(trace, t0 + end);
  }

  testing::TestSandbox sandbox;
  Date t0;
  std::vector<std::string> log;
  std::shared_ptr<LoggingDelegate> delegate;
  std::shared_ptr<IPlatformLocationManager> manager;
  std::vector<std::shared_ptr<ITimer>> timers;
  Trace trace;
};

// Expected order: timer 5, fix 10, timer 30, the two fixes at 30, timer 60, fix 90. Both samples
// at 30 are delivered, and duplicates are not merged. The clock finishes at the end time (120),
// not at the last event (90). The 200 s timer is still valid afterwards.
TEST_F(TraceReplayerTest, SamplesAndTimersInterleaveInTimeOrder) {
  fixAt(seconds(10));
  fixAt(seconds(30));
  fixAt(seconds(30));
  fixAt(seconds(90));
  timerAt(seconds(5));
  timerAt(seconds(30));  // due with a sample: the timer was set first
  timerAt(seconds(60));
  timerAt(seconds(200));  // after the end: stays pending
  const auto stats = replay(seconds(120));
  EXPECT_EQ(log, (std::vector<std::string>{"5 timer", "10 fix stamped 10", "30 timer", "30 fix stamped 30",
                                           "30 fix stamped 30", "60 timer", "90 fix stamped 90"}));
  EXPECT_EQ(stats.fixes, 4u);
  EXPECT_EQ(stats.timersFired, 3u);
  EXPECT_EQ(sandbox.sim().clock->now(), t0 + seconds(120));
  EXPECT_TRUE(timers.back()->isValid());
}

// The reactor sits on a second manager. On the first fix (10 s) it sets a timer for now + 30 = 40
// s, which must fire before the sample at 100 s. The armed flag stops the second fix from setting
// another timer. The "40" in the text is fixed, so only the log order shows that the timer came
// between the samples.
TEST_F(TraceReplayerTest, TimersSetWhileReplayingFireBetweenLaterSamples) {
  fixAt(seconds(10));
  fixAt(seconds(100));
  // A component reacting to a fix by setting a timer, as a pull does.
  auto queue = sandbox.sim().dispatch->mainQueue();
  struct Reactor final : ILocationManagerDelegate {
    std::function<void()> onFix;
    void didChangeAuthorization(LocationAuthorizationStatus) override {}
    void didUpdateLocations(const std::vector<LocationFix>&) override { onFix(); }
    void didFailWithError(const LocationError&) override {}
    void didVisit(const PlatformVisit&) override {}
  };
  auto reactor = std::make_shared<Reactor>();
  bool armed = false;
  reactor->onFix = [&] {
    if (armed) return;
    armed = true;
    timers.push_back(sandbox.sim().dispatch->scheduleTimer(sandbox.sim().clock->now() + seconds(30), queue,
                                                           [&] { log.push_back("40 reaction"); }));
  };
  // Both managers receive the fixes, but only the logging delegate writes to the log.
  auto other = sandbox.sim().location->makeManager();
  other->setDelegate(reactor);
  other->startUpdatingLocation();
  replay(seconds(200));
  EXPECT_EQ(log, (std::vector<std::string>{"10 fix stamped 10", "40 reaction", "100 fix stamped 100"}));
}

// Arrival at 10 min (600 s), departure at 21 min (1260 s), denial at 30 min (1800 s). The
// arrival's departureDate is left at its default, and the expected "arrival" entry relies on that
// default being distantFutureDate(). The accuracy change at 20 min has no delegate hook, so it
// shows only through the service's accuracyAuthorization().
TEST_F(TraceReplayerTest, VisitsAndStateChangesReachTheService) {
  PlatformVisit arrival;
  arrival.arrivalDate = t0;
  PlatformVisit departure = arrival;
  departure.departureDate = t0 + minutes(20);
  trace.samples = {
      {t0 + minutes(10), arrival},
      {t0 + minutes(20), AccuracyAuthorization::reducedAccuracy},
      {t0 + minutes(21), departure},
      {t0 + minutes(30), LocationAuthorizationStatus::denied},
  };
  // The fix comes after the denial, so it is counted as withheld rather than delivered.
  fixAt(minutes(31));  // denied: a phone delivers nothing
  const auto stats = replay(minutes(40));
  EXPECT_EQ(log, (std::vector<std::string>{"600 arrival", "1260 departure", "1800 authorization denied"}));
  EXPECT_EQ(stats.arrivals, 1u);
  EXPECT_EQ(stats.departures, 1u);
  EXPECT_EQ(stats.withheld, 1u);
  EXPECT_EQ(sandbox.sim().location->accuracyAuthorization(), AccuracyAuthorization::reducedAccuracy);
}

// Services are off from 20 s to 40 s, so only the fix at 30 s is withheld. Both switches are
// counted.
TEST_F(TraceReplayerTest, ServicesOffWithholdsFixesUntilOnAgain) {
  fixAt(seconds(10));
  trace.samples.push_back({t0 + seconds(20), ServicesSwitch{false}});
  fixAt(seconds(30));
  trace.samples.push_back({t0 + seconds(40), ServicesSwitch{true}});
  fixAt(seconds(50));
  const auto stats = replay(seconds(60));
  EXPECT_EQ(log, (std::vector<std::string>{"10 fix stamped 10", "50 fix stamped 50"}));
  EXPECT_EQ(stats.withheld, 1u);
  EXPECT_EQ(stats.servicesSwitches, 2u);
}

// The -30 s sample falls before the start and the 150 s sample after the end of 100 s. The 0 s
// sample is delivered, so the start bound is inclusive. The clock still stops at the end time.
TEST_F(TraceReplayerTest, SamplesOutsideTheRunAreCountedNotDelivered) {
  fixAt(seconds(-30));
  fixAt(seconds(0));
  fixAt(seconds(50));
  fixAt(seconds(150));
  const auto stats = replay(seconds(100));
  EXPECT_EQ(log, (std::vector<std::string>{"0 fix stamped 0", "50 fix stamped 50"}));
  EXPECT_EQ(stats.beforeStart, 1u);
  EXPECT_EQ(stats.afterEnd, 1u);
  EXPECT_EQ(sandbox.sim().clock->now(), t0 + seconds(100));
}

// What the GPX reader made of a recording with a glitched clock: the
// points after the glitch are replayed in their place, and nothing is left
// waiting beyond the end for a year 9999.
TEST_F(TraceReplayerTest, AGlitchedTimeInARecordingHoldsNothingBackAndWaitsForNothing) {
  // Builds one track point stamped t0 + minute in ISO 8601, unless an explicit time string is
  // given.
  auto point = [this](int minute, const std::string& time = "") {
    return "<trkpt lat=\"41.9\" lon=\"-87.7\"><time>" +
           (time.empty() ? formatDateText(t0 + minutes(minute), DateTextForm::iso8601) : time) + "</time></trkpt>\n";
  };
  // Points at minutes 1 and 2, then the glitched point, then minutes 3, 4 and 5. The reader must
  // skip the glitched point as far_outside_span and keep the five others, so the trace ends at 5
  // min and nothing lands after the 600 s end.
  auto read =
      readGpxTrace("<gpx version=\"1.1\"><trk><trkseg>\n" + point(1) + point(2) + point(0, "9999-12-31T23:59:59Z") +
                   point(3) + point(4) + point(5) + "</trkseg></trk></gpx>\n");
  ASSERT_TRUE(read.ok()) << read.error();
  trace = std::move(read).value();
  const auto stats = replay(seconds(600));
  EXPECT_EQ(log, (std::vector<std::string>{"60 fix stamped 60", "120 fix stamped 120", "180 fix stamped 180",
                                           "240 fix stamped 240", "300 fix stamped 300"}));
  EXPECT_EQ(stats.afterEnd, 0u);
  EXPECT_EQ(trace.stats.skipped, (std::map<std::string, std::size_t>{{"far_outside_span", 1}}));
  EXPECT_EQ(*trace.last(), t0 + minutes(5));
}

// presetState applies the samples at or before t0 (denied at -5 min, reduced accuracy at t0)
// straight to the service. Replay then delivers only the 1 min sample. beforeStart stays 0, so
// samples consumed by the preset are not counted again.
TEST_F(TraceReplayerTest, StateBeforeLaunchIsPresetWithoutBeingReplayed) {
  trace.samples = {{t0 - minutes(5), LocationAuthorizationStatus::denied},
                   {t0, AccuracyAuthorization::reducedAccuracy},
                   {t0 + minutes(1), LocationAuthorizationStatus::authorizedAlways}};
  TraceReplayer replayer(sandbox.sim().clock, sandbox.sim().dispatch, sandbox.sim().location);
  // With no delegate attached, the preset changes reach nobody.
  manager->clearDelegate();  // nobody listens before the app launches
  replayer.presetState(trace, t0);
  EXPECT_EQ(sandbox.sim().location->authorizationStatus(), LocationAuthorizationStatus::denied);
  EXPECT_EQ(sandbox.sim().location->accuracyAuthorization(), AccuracyAuthorization::reducedAccuracy);
  manager->setDelegate(delegate);
  const auto stats = replayer.replay(trace, t0 + minutes(2));
  EXPECT_EQ(log, (std::vector<std::string>{"60 authorization always"}));
  EXPECT_EQ(stats.authorizationChanges, 1u);
  EXPECT_EQ(stats.beforeStart, 0u);
}

// A phone running continuous updates reports about once a second, whatever
// the trace's sampling; the made fixes lie on the path between samples and
// stop when no manager is updating.
TEST_F(TraceReplayerTest, ContinuousUpdatesComeEverySecondOnThePathBetweenSamples) {
  LocationFix a;
  a.latitude = 41.0;
  a.longitude = -87.0;
  a.horizontalAccuracy = 8;
  a.timestamp = t0 + seconds(10);
  LocationFix b = a;
  b.latitude = 41.1;
  b.longitude = -87.2;
  b.timestamp = t0 + seconds(20);
  trace.samples = {{a.timestamp, a}, {b.timestamp, b}};
  struct Recorder final : ILocationManagerDelegate {
    std::vector<LocationFix> fixes;
    void didChangeAuthorization(LocationAuthorizationStatus) override {}
    void didUpdateLocations(const std::vector<LocationFix>& f) override {
      fixes.insert(fixes.end(), f.begin(), f.end());
    }
    void didFailWithError(const LocationError&) override {}
    void didVisit(const PlatformVisit&) override {}
  };
  auto recorder = std::make_shared<Recorder>();
  manager->setDelegate(recorder);
  // Stop updating at 25 s: nothing more may come after that.
  auto stop = sandbox.sim().dispatch->scheduleTimer(t0 + seconds(25), sandbox.sim().dispatch->mainQueue(),
                                                    [this] { manager->stopUpdatingLocation(); });
  TraceReplayer replayer(sandbox.sim().clock, sandbox.sim().dispatch, sandbox.sim().location);
  const auto stats = replayer.replay(trace, t0 + seconds(60));
  // 10 (sample), 11..19 (made), 20 (sample), 21..24 (made, holding at the last sample), 25 is the stop.
  ASSERT_EQ(recorder->fixes.size(), 15u);
  EXPECT_EQ(stats.fixes, 2u);
  EXPECT_EQ(stats.continuousFixes, 13u);
  // Index 5 counts 10, 11, 12, 13, 14, 15 seconds, so it is the fix at 15 s.
  const LocationFix& midway = recorder->fixes[5];  // at 15 s
  EXPECT_EQ(midway.timestamp, t0 + seconds(15));
  EXPECT_DOUBLE_EQ(midway.latitude, 41.05);
  EXPECT_DOUBLE_EQ(midway.longitude, -87.1);
  EXPECT_EQ(recorder->fixes.back().timestamp, t0 + seconds(24));
  EXPECT_DOUBLE_EQ(recorder->fixes.back().latitude, 41.1);
}

// Two identical runs in separate sandboxes must give identical logs. Log entries are relative to
// each sandbox's own start, so the second trace is shifted to that start.
TEST_F(TraceReplayerTest, TheSameTraceReplaysTheSameWay) {
  // 50 fixes, 7 s apart (0 to 343 s), and 20 timers from 3 to 326 s.
  for (int i = 0; i < 50; ++i) fixAt(seconds(i * 7));
  for (int i = 0; i < 20; ++i) timerAt(seconds(i * 17 + 3));
  // With the fixes made between samples, which must repeat as well.
  TraceReplayer(sandbox.sim().clock, sandbox.sim().dispatch, sandbox.sim().location).replay(trace, t0 + seconds(400));
  const auto first = log;
  // The samples and timers alone give 70 lines, so more than 200 entries can only come from the
  // made fixes.
  ASSERT_GT(first.size(), 200u);

  testing::TestSandbox again;
  std::vector<std::string> secondLog;
  const Date start = again.sim().clock->now();
  auto secondDelegate = std::make_shared<LoggingDelegate>(secondLog, *again.sim().clock, start);
  auto secondManager = again.sim().location->makeManager();
  secondManager->setDelegate(secondDelegate);
  secondManager->startUpdatingLocation();
  std::vector<std::shared_ptr<ITimer>> secondTimers;
  for (int i = 0; i < 20; ++i)
    secondTimers.push_back(again.sim().dispatch->scheduleTimer(
        start + seconds(i * 17 + 3), again.sim().dispatch->mainQueue(),
        [&secondLog, i] { secondLog.push_back(std::to_string(i * 17 + 3) + " timer"); }));
  Trace shifted;
  for (const auto& s : trace.samples) {
    // std::get throws if a sample is not a fix; every sample in this trace is one.
    auto fix = std::get<LocationFix>(s.what);
    // Keeps each fix at the same offset from the new start as it had from t0.
    fix.timestamp = start + (fix.timestamp - t0);
    shifted.samples.push_back({fix.timestamp, fix});
  }
  TraceReplayer(again.sim().clock, again.sim().dispatch, again.sim().location).replay(shifted, start + seconds(400));
  EXPECT_EQ(secondLog, first);
}

}  // namespace
}  // namespace murro
