// The pull's sensors over the simulator's motion services: what each event
// carries, which pull it is stamped with, what a missing sensor does, and
// the state the pedometer and the Wi-Fi poll keep between pulls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "events/EventToJsonConverter.h"
#include "scheduling/AlarmFactory.h"
#include "sensing/ActivityManager.h"
#include "sensing/AltimeterManager.h"
#include "sensing/MotionManager.h"
#include "sensing/PedometerManager.h"
#include "sensing/SensorBag.h"
#include "sensing/SensorQueues.h"
#include "sensing/WifiManager.h"
#include "support/AlarmTestSupport.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::plusSeconds;
using testing::RecordingEventRecorder;
using testing::SimAlarmRig;

// Pull B names pull A's correlation id as its parent.
const SensorPullContext kPullA{"corr-A", "7", "parent-A"};
const SensorPullContext kPullB{"corr-B", "8", "corr-A"};

class FixedNetworkHelper final : public INetworkHelper {
 public:
  // The fixed answer becomes the wifi events' is_reachable value.
  explicit FixedNetworkHelper(bool wifi) : wifi_(wifi) {}
  bool isConnectedToWifi() override { return wifi_; }

 private:
  bool wifi_;
};

// Dates are compared through the same US-locale formatter the sensors' date strings match, rather
// than against literal text.
std::string usDateText(Date d) { return DateTexts::usLocaleFormatter().format(d); }

json asJson(const EventDetails& details) {
  std::string out;
  // Converting through appendJson checks the JSON kinds that would actually be written, not the
  // in-memory plist kinds.
  EXPECT_TRUE(appendJson(out, PlistValue(details.toDict())));
  return json::parse(out);
}

std::vector<std::string> sensorErrorMessages() {
  std::vector<std::string> out;
  // The messages are returned in the order the error manager returns them.
  for (const auto& e : Tracer::errorManager().get()) out.push_back(e.message);
  return out;
}

// The sensors over the rig's sandbox, recording into the rig's recorder.
struct SensorRig : SimAlarmRig {
  SimMotionServices& motion() { return *sandbox.sim().motion; }
  std::shared_ptr<IDefaultsStore> defaults() { return sandbox.sim().platform->defaults; }

  // The boot time defaults to 5 hours before the test epoch; passing nullopt stands for an unknown
  // boot time.
  std::shared_ptr<MotionManager> motionManager(std::optional<Date> boot = testing::testEpoch() -
                                                                          std::chrono::hours(5)) {
    return std::make_shared<MotionManager>(motion().makeDeviceMotion(), recorder, boot);
  }
  std::shared_ptr<AltimeterManager> altimeter() {
    return std::make_shared<AltimeterManager>(motion().makeAltimeter(), recorder);
  }
  std::shared_ptr<PedometerManager> pedometer() {
    // Every pedometer made from one rig shares that rig's defaults, so they also share the
    // last-recorded date.
    return std::make_shared<PedometerManager>(motion().makePedometer(), recorder, defaults());
  }
  // `max` caps how many historical activity entries are recorded.
  std::shared_ptr<ActivityManager> activity(int max = ActivityManager::kDefaultMaxActivityPullCount) {
    return std::make_shared<ActivityManager>(motion().makeActivityManager(), recorder, defaults(), max);
  }
  std::shared_ptr<WifiManager> wifi(bool onWifi = true) {
    // `onWifi` fixes what the network helper reports. Polling runs on the rig's scheduler through
    // the shared AlarmFactory.
    return std::make_shared<WifiManager>(scheduler, recorder, std::make_shared<StringObfuscator>(),
                                         std::make_shared<FixedNetworkHelper>(onWifi), defaults(),
                                         AlarmFactory::instance());
  }
  std::vector<RecordingEventRecorder::Event> events(EventType type) { return recorder->ofType(type); }
};

// ---- What each event carries ------------------------------------------------

enum class JsonKind { string, boolean, integer, real };

struct SensorDetailsCase {
  const char* name;
  EventType type;
  // Starts the sensor with kPullA and lets the pull run for a while.
  std::function<void(SensorRig&)> run;
  std::map<std::string, JsonKind> keys;  // every key, none left out
};

std::map<std::string, JsonKind> withPullKeys(std::map<std::string, JsonKind> keys) {
  // Every sensor event carries these three pull ids as strings.
  keys["correlation_id"] = JsonKind::string;
  keys["visit_id"] = JsonKind::string;
  keys["parent_correlation_id"] = JsonKind::string;
  return keys;
}

void expectKind(const json& value, JsonKind kind, const std::string& key) {
  switch (kind) {
    case JsonKind::string:
      EXPECT_TRUE(value.is_string()) << key << ": " << value;
      break;
    case JsonKind::boolean:
      EXPECT_TRUE(value.is_boolean()) << key << ": " << value;
      break;
    case JsonKind::integer:
      // An integer and a real are told apart: the converter keeps 5.0 as a float, and an integer
      // stays an integer.
      EXPECT_TRUE(value.is_number_integer()) << key << ": " << value;
      break;
    case JsonKind::real:
      EXPECT_TRUE(value.is_number_float()) << key << ": " << value;
      break;
  }
}

class SensorEventDetailsTest : public ::testing::TestWithParam<SensorDetailsCase> {};

TEST_P(SensorEventDetailsTest, CarriesExactlyItsKeysWithTheirJsonTypes) {
  SensorRig rig;
  GetParam().run(rig);
  const auto events = rig.events(GetParam().type);
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    const json j = asJson(e.details);
    std::map<std::string, JsonKind> seen;
    for (const auto& [key, value] : j.items()) {
      auto expected = GetParam().keys.find(key);
      // This stops at the first key the case does not list.
      ASSERT_NE(expected, GetParam().keys.end()) << "unexpected key " << key;
      expectKind(value, expected->second, key);
      seen[key] = expected->second;
    }
    // Comparing the whole map also catches any listed key that never appeared.
    EXPECT_EQ(seen, GetParam().keys);
    EXPECT_EQ(j["correlation_id"], "corr-A");
    EXPECT_EQ(j["visit_id"], "7");
    EXPECT_EQ(j["parent_correlation_id"], "parent-A");
  }
}

// These short names keep the case table readable.
const auto S = JsonKind::string;
const auto B = JsonKind::boolean;

INSTANTIATE_TEST_SUITE_P(
    Sensors, SensorEventDetailsTest,
    ::testing::Values(
        SensorDetailsCase{"motionMeta", EventType::motionManagerMeta,
                          [](SensorRig& r) { r.motionManager()->start(kPullA); },
                          withPullKeys({{"use_boot_time", S}, {"boot", S}})},
        SensorDetailsCase{"altimeter", EventType::altimeter,
                          [](SensorRig& r) {
                            auto a = r.altimeter();
                            a->start(kPullA);
                            // Ten seconds of running gives the altimeter time to deliver samples
                            // before it is stopped.
                            r.advanceBy(10);
                            a->stop();
                          },
                          withPullKeys({{"pressure", JsonKind::real}, {"relative_altitude", JsonKind::real}})},
        SensorDetailsCase{
            "pedometerMeta", EventType::pedometerMeta, [](SensorRig& r) { r.pedometer()->start(kPullA); },
            withPullKeys({{"step_counting_available", B}, {"distance_available", B}, {"floor_counting_available", B}})},
        SensorDetailsCase{"pedometer", EventType::pedometer,
                          [](SensorRig& r) {
                            auto p = r.pedometer();
                            p->start(kPullA);
                            // Twenty seconds covers the history sample plus several live ones.
                            r.advanceBy(20);
                            p->stop();
                          },
                          withPullKeys({{"context", S},
                                        {"start_date", S},
                                        {"end_date", S},
                                        {"number_of_steps", S},
                                        {"distance", S},
                                        {"floors_ascended", S},
                                        {"floors_descended", S}})},
        SensorDetailsCase{
            "wifi", EventType::wifi,
            [](SensorRig& r) {
              auto w = r.wifi();
              // With a 60 s interval, 130 s of running gives samples at 0, 60 and 120 s.
              w->start(kPullA, 60);
              r.advanceBy(130);
              w->stop();
            },
            withPullKeys(
                {{"ssid", S}, {"is_connected", B}, {"is_reachable", B}, {"wifi_ssid_override", JsonKind::integer}})},
        SensorDetailsCase{"activity", EventType::activity,
                          [](SensorRig& r) {
                            auto a = r.activity();
                            a->start(kPullA);
                            // Three hours lets the activity history and the live updates arrive.
                            r.advanceBy(3 * 3600);
                            a->stop();
                          },
                          withPullKeys({{"activity_context", S},
                                        {"walking", S},
                                        {"running", S},
                                        {"stationary", S},
                                        {"automotive", S},
                                        {"cycling", S},
                                        {"unknown", S},
                                        {"confidence", S},
                                        {"start_date", S}})}),
    [](const ::testing::TestParamInfo<SensorDetailsCase>& info) { return std::string(info.param.name); });

TEST(SensorEventValuesTest, MotionMetaNamesTheBootTimeOnlyWhenKnownAndRunsUpdatesEverySecond) {
  SensorRig rig;
  auto device = rig.motion().makeDeviceMotion();
  MotionManager withBoot(device, rig.recorder, testing::testEpoch() - std::chrono::hours(5));
  withBoot.start(kPullA);
  // Device motion is asked to update once per second.
  EXPECT_EQ(device->deviceMotionUpdateInterval(), 1.0);
  MotionManager withoutBoot(rig.motion().makeDeviceMotion(), rig.recorder, std::nullopt);
  withoutBoot.start(kPullB);

  const auto metas = rig.events(EventType::motionManagerMeta);
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(asJson(metas[0].details)["use_boot_time"], "yes");
  // The boot time is written as a UTC date-time string with an offset.
  EXPECT_EQ(asJson(metas[0].details)["boot"], "2027-01-15 03:00:00 +0000");
  // When the boot time is unknown, both keys are left out.
  EXPECT_FALSE(metas[1].details.contains("use_boot_time"));
  EXPECT_FALSE(metas[1].details.contains("boot"));
  // Device motion samples are never recorded, however long it runs.
  rig.advanceBy(30);
  // Debug traces are excluded from the count, so only the two meta events remain; no motion
  // samples are ever recorded.
  EXPECT_EQ(rig.recorder->events().size() - rig.events(EventType::debug).size(), 2u);
}

TEST(SensorEventValuesTest, WifiRecordsTheEmptyNameUnreadAndReachabilityFromTheHelper) {
  SensorRig rig;
  for (bool onWifi : {true, false}) {
    auto w = rig.wifi(onWifi);
    w->start(kPullA, 60);
    // Even a start followed at once by a stop records the start sample.
    w->stop();
  }
  const auto samples = rig.events(EventType::wifi);
  ASSERT_EQ(samples.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json j = asJson(samples[i].details);
    // The SSID is never read, so it is empty, is_connected is false and wifi_ssid_override is 1;
    // only is_reachable follows the helper.
    EXPECT_EQ(j["ssid"], "");
    EXPECT_EQ(j["is_connected"], false);
    EXPECT_EQ(j["is_reachable"], i == 0);
    EXPECT_EQ(j["wifi_ssid_override"], 1);
  }
  // The unread name is not an error worth pushing real ones out of the store.
  EXPECT_TRUE(sensorErrorMessages().empty());
}

TEST(SensorEventValuesTest, PedometerSamplesMatchTheSimulatedStepsForTheirSpan) {
  SensorRig rig;
  auto p = rig.pedometer();
  const Date start = rig.now();
  p->start(kPullA);
  rig.advanceBy(10);
  p->stop();
  const auto samples = rig.events(EventType::pedometer);
  ASSERT_EQ(samples.size(), 3u);  // the history, then live at 5 s and 10 s
  // The history covers the 24 hours before the start. Each live sample spans from the start to its
  // own time, 5 s and then 10 s.
  const Date dayAgo = start - std::chrono::hours(24);
  const std::vector<std::pair<std::string, std::pair<Date, Date>>> expected = {
      {"historical", {dayAgo, start}},
      {"realtime", {start, plusSeconds(start, 5)}},
      {"realtime", {start, plusSeconds(start, 10)}}};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const json j = asJson(samples[i].details);
    const auto& [from, to] = expected[i].second;
    // The simulator's own data for the same span is the reference.
    const auto truth = rig.motion().pedometerData(from, to);
    EXPECT_EQ(j["context"], expected[i].first);
    EXPECT_EQ(j["start_date"], usDateText(from));
    EXPECT_EQ(j["end_date"], usDateText(to));
    EXPECT_EQ(j["number_of_steps"], std::to_string(truth.numberOfSteps));
    // The distance is compared as a number because it is written as a string.
    EXPECT_EQ(std::stod(j["distance"].get<std::string>()), *truth.distance);
    EXPECT_EQ(j["floors_ascended"], std::to_string(*truth.floorsAscended));
  }
}

TEST(SensorEventValuesTest, PedometerLeavesOutWhatTheDeviceCannotMeasure) {
  SensorRig rig;
  // These availability flags make the meta report distance and floor counting unavailable, as
  // checked below.
  rig.motion().setAvailability({true, true, true, false, false, true});
  auto p = rig.pedometer();
  p->start(kPullA);
  rig.drain();
  const auto meta = asJson(rig.events(EventType::pedometerMeta).at(0).details);
  EXPECT_EQ(meta["step_counting_available"], true);
  EXPECT_EQ(meta["distance_available"], false);
  EXPECT_EQ(meta["floor_counting_available"], false);
  const auto history = rig.events(EventType::pedometer).at(0).details;
  EXPECT_TRUE(history.contains("number_of_steps"));
  // Anything the device cannot measure is left out, not written as zero.
  EXPECT_FALSE(history.contains("distance"));
  EXPECT_FALSE(history.contains("floors_ascended"));
  EXPECT_FALSE(history.contains("floors_descended"));
}

TEST(SensorEventValuesTest, ActivityHistoryKeepsOnlyTheNewestEntriesUpToTheLimit) {
  SensorRig rig;
  const Date start = rig.now();
  // With a limit of 3, only three historical entries may be recorded.
  auto a = rig.activity(3);
  a->start(kPullA);
  rig.drain();
  a->stop();
  std::vector<std::string> historical;
  for (const auto& e : rig.events(EventType::activity)) {
    const json j = asJson(e.details);
    if (j["activity_context"] == "historical") historical.push_back(j["start_date"]);
  }
  // The simulator's day holds far more than three changes; the newest three are kept.
  ASSERT_EQ(historical.size(), 3u);
  // A throw-away manager over the same services: only to ask for the same history.
  std::vector<MotionActivitySample> all;
  auto queue = rig.sandbox.sim().dispatch->makeSerialQueue("q");
  rig.motion().makeActivityManager()->queryActivity(start - std::chrono::hours(24), start, queue,
                                                    [&](const auto& s, const auto&) { all = s; });
  rig.drain();
  ASSERT_GT(all.size(), 3u);
  // The three recorded entries are the last three of the full history, oldest first.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(historical[i], usDateText(all[all.size() - 3 + i].startDate));
}

// ---- Which pull the events belong to -----------------------------------------

// A sensor seen as the pull sees it: started with a context, stopped.
struct PulledSensor {
  const char* name;
  EventType type;
  // `make` builds the sensor and returns its start and stop as plain functions.
  std::function<std::pair<std::function<void(const SensorPullContext&)>, std::function<void()>>(SensorRig&)> make;
};

template <class Component>
std::pair<std::function<void(const SensorPullContext&)>, std::function<void()>> controls(std::shared_ptr<Component> c) {
  // The lambdas capture the shared_ptr, so the component lives as long as the functions do.
  return {[c](const SensorPullContext& ctx) { c->start(ctx); }, [c] { c->stop(); }};
}

class SensorPullContextTest : public ::testing::TestWithParam<PulledSensor> {};

TEST_P(SensorPullContextTest, EventsCarryThePullRunningWhenRecordedAndNoneComeAfterStop) {
  SensorRig rig;
  auto [start, stop] = GetParam().make(rig);
  auto contexts = [&] {
    std::vector<std::string> out;
    for (const auto& e : rig.events(GetParam().type)) out.push_back(*e.details.at("correlation_id").asString());
    return out;
  };

  start(kPullA);
  // 125 s is long enough for every sensor here to record at least once; the next assertion checks
  // that.
  rig.advanceBy(125);
  stop();
  const auto afterA = contexts();
  ASSERT_FALSE(afterA.empty());
  for (const auto& c : afterA) EXPECT_EQ(c, "corr-A");

  // No events may appear between pulls, so no timer or callback is left running.
  rig.advanceBy(600);  // between pulls
  EXPECT_EQ(contexts().size(), afterA.size());

  start(kPullB);
  rig.advanceBy(125);
  stop();
  const auto all = contexts();
  ASSERT_GT(all.size(), afterA.size());
  // Only the events added after the restart are checked, and each must carry pull B.
  for (std::size_t i = afterA.size(); i < all.size(); ++i) EXPECT_EQ(all[i], "corr-B");

  // An hour after the second stop, nothing new may appear.
  rig.advanceBy(3600);
  EXPECT_EQ(contexts().size(), all.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, SensorPullContextTest,
    ::testing::Values(
        PulledSensor{"altimeter", EventType::altimeter, [](SensorRig& r) { return controls(r.altimeter()); }},
        PulledSensor{"pedometer", EventType::pedometer, [](SensorRig& r) { return controls(r.pedometer()); }},
        PulledSensor{"activity", EventType::activity, [](SensorRig& r) { return controls(r.activity()); }},
        PulledSensor{"wifi", EventType::wifi,
                     [](SensorRig& r) {
                       auto w = r.wifi();
                       // Wi-Fi start also takes an interval, so it is wrapped by hand with 60 s.
                       return std::make_pair(std::function<void(const SensorPullContext&)>(
                                                 [w](const SensorPullContext& c) { w->start(c, 60); }),
                                             std::function<void()>([w] { w->stop(); }));
                     }}),
    [](const ::testing::TestParamInfo<PulledSensor>& info) { return std::string(info.param.name); });

// An altimeter whose deliveries the test makes by hand.
class HandAltimeter final : public IAltimeter {
 public:
  bool isRelativeAltitudeAvailable() const override { return true; }
  void startRelativeAltitudeUpdates(std::shared_ptr<ISerialQueue>, MotionHandler<AltitudeSample> handler) override {
    // Each start keeps its own handler, so the test can later fire an old one.
    handlers.push_back(std::move(handler));
  }
  void stopRelativeAltitudeUpdates() override { ++stops; }
  std::vector<MotionHandler<AltitudeSample>> handlers;
  int stops = 0;
};

TEST(SensorPullContextTest, ASampleQueuedBeforeARestartIsNotPassedOffAsTheNextPulls) {
  SensorRig rig;
  auto hand = std::make_shared<HandAltimeter>();
  AltimeterManager altimeter(hand, rig.recorder);
  altimeter.start(kPullA);
  altimeter.stop();
  altimeter.start(kPullB);
  ASSERT_EQ(hand->handlers.size(), 2u);
  // Only the explicit stop counts; starting pull B called stop no further times.
  EXPECT_EQ(hand->stops, 1);

  const AltitudeSample sample{rig.now(), 1.5, 100.1};
  // A handler from the first pull now records nothing, even though a pull is running again.
  hand->handlers[0](sample, std::nullopt);  // late delivery of the first pull's updates
  EXPECT_TRUE(rig.events(EventType::altimeter).empty());
  // The current pull's handler records the sample, stamped with pull B.
  hand->handlers[1](sample, std::nullopt);
  const auto events = rig.events(EventType::altimeter);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].details.at("correlation_id").asString(), "corr-B");
  EXPECT_EQ(*events[0].details.at("pressure").asReal(), 100.1);
  EXPECT_EQ(*events[0].details.at("relative_altitude").asReal(), 1.5);
}

TEST(SensorPullContextTest, AltimeterLogsPlatformFaultsInsteadOfRecording) {
  SensorRig rig;
  auto hand = std::make_shared<HandAltimeter>();
  AltimeterManager altimeter(hand, rig.recorder);
  altimeter.start(kPullA);
  // An error delivered in place of a sample is logged with its message, and no event is recorded.
  hand->handlers[0](std::nullopt, MotionError{7, "sensor overheated"});
  // A delivery with neither a sample nor an error is logged under its own message.
  hand->handlers[0](std::nullopt, std::nullopt);
  EXPECT_TRUE(rig.events(EventType::altimeter).empty());
  EXPECT_EQ(sensorErrorMessages(),
            (std::vector<std::string>{"sensor overheated", "altitude data is nil with no error"}));
}

// ---- A device without the sensors ----------------------------------------------

TEST(SensorUnavailableTest, EachSensorRecordsNothingButSaysWhy) {
  SensorRig rig;
  // Every sensor is reported unavailable.
  rig.motion().setAvailability({false, false, false, false, false, false});
  auto motion = rig.motionManager();
  auto altimeter = rig.altimeter();
  auto pedometer = rig.pedometer();
  auto activity = rig.activity();
  motion->start(kPullA);
  altimeter->start(kPullA);
  pedometer->start(kPullA);
  activity->start(kPullA);
  rig.advanceBy(120);
  motion->stop();
  altimeter->stop();
  pedometer->stop();
  activity->stop();

  EXPECT_TRUE(rig.events(EventType::altimeter).empty());
  EXPECT_TRUE(rig.events(EventType::pedometer).empty());
  EXPECT_TRUE(rig.events(EventType::activity).empty());
  // The metas still say the pull ran and what the device lacks.
  EXPECT_EQ(rig.events(EventType::motionManagerMeta).size(), 1u);
  const auto meta = asJson(rig.events(EventType::pedometerMeta).at(0).details);
  EXPECT_EQ(meta["step_counting_available"], false);

  const auto traces = rig.traces("start(_:)");
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "not available"), 2);  // motion and activity trace it
  const auto errors = sensorErrorMessages();
  // The altimeter puts "not available" in the error store, while motion and activity only trace
  // it.
  EXPECT_NE(std::find(errors.begin(), errors.end(), "not available"), errors.end());  // the altimeter logs it
  // The pedometer's historical query and its live updates each log that step counting is
  // unavailable.
  EXPECT_NE(std::find(errors.begin(), errors.end(), "historical: Step counting is not available on this device"),
            errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "realtime: Step counting is not available on this device"),
            errors.end());
}

// ---- State kept between pulls ------------------------------------------------

Date storedDate(IDefaultsStore& defaults, const char* key) {
  // A missing or non-date value fails the check and yields a default Date.
  auto v = defaults.objectForKey(key);
  EXPECT_TRUE(v && v->asDate());
  return v && v->asDate() ? *v->asDate() : Date{};
}

TEST(PedometerHistoryTest, TheFirstPullCoversADayAndTheNextStartsWhereTheLastEnded) {
  SensorRig rig;
  auto p = rig.pedometer();
  const Date firstStart = rig.now();
  p->start(kPullA);
  // At start, the stored date is set to the beginning of the history query, 24 hours back.
  EXPECT_EQ(storedDate(*rig.defaults(), keys::kPedometerLastRecorded), firstStart - std::chrono::hours(24));
  rig.advanceBy(120);
  p->stop();
  const Date firstEnd = rig.now();
  // Stopping stores the moment the pull ended.
  EXPECT_EQ(storedDate(*rig.defaults(), keys::kPedometerLastRecorded), firstEnd);

  rig.advanceBy(3 * 3600);
  const Date secondStart = rig.now();
  p->start(kPullB);
  rig.drain();
  p->stop();
  std::vector<std::pair<std::string, std::string>> spans;
  for (const auto& e : rig.events(EventType::pedometer)) {
    const json j = asJson(e.details);
    if (j["context"] == "historical") spans.emplace_back(j["start_date"], j["end_date"]);
  }
  EXPECT_EQ(spans, (std::vector<std::pair<std::string, std::string>>{
                       {usDateText(firstStart - std::chrono::hours(24)), usDateText(firstStart)},
                       {usDateText(firstEnd), usDateText(secondStart)}}));
}

TEST(PedometerHistoryTest, APullEndingBeforeItsHistoryCameKeepsThatHistoryForTheNext) {
  SensorRig rig;
  auto p = rig.pedometer();
  const Date dayAgo = rig.now() - std::chrono::hours(24);
  p->start(kPullA);
  p->stop();  // before the query's answer was delivered
  rig.drain();
  EXPECT_TRUE(rig.events(EventType::pedometer).empty());
  // The stored date does not move, because that history was never recorded.
  EXPECT_EQ(storedDate(*rig.defaults(), keys::kPedometerLastRecorded), dayAgo);

  rig.advanceBy(60);
  p->start(kPullB);
  rig.drain();
  const auto history = asJson(rig.events(EventType::pedometer).at(0).details);
  EXPECT_EQ(history["start_date"], usDateText(dayAgo));
  // The kept history is recorded under the pull that delivered it, pull B.
  EXPECT_EQ(history["correlation_id"], "corr-B");
}

TEST(PedometerHistoryTest, TheLastRecordedDateSurvivesARestartInTheDefaultsFile) {
  testing::ScratchDir dir;
  testing::SandboxOptions options;
  // Both sandboxes use the same directory, so the defaults file outlives the first one.
  options.directory = dir.path();
  Date firstEnd;
  {
    testing::TestSandbox sandbox(options);
    auto recorder = std::make_shared<RecordingEventRecorder>();
    PedometerManager p(sandbox.sim().motion->makePedometer(), recorder, sandbox.sim().platform->defaults);
    p.start(kPullA);
    sandbox.sim().dispatch->advanceBy(std::chrono::seconds(120));
    p.stop();
    firstEnd = sandbox.sim().clock->now();
  }  // the process ends; its defaults file stays

  // An independent reader finds the date where the next launch will look.
  testing::TestSandbox sandbox(options);
  // The script loads the plist, treats the stored date as UTC and prints its epoch seconds.
  const auto check = testing::runCommand(
      "/usr/bin/python3 -c \"import plistlib,sys,datetime; d=plistlib.load(open(sys.argv[1],'rb'))['" +
      std::string(keys::kPedometerLastRecorded) + "']; print(d.replace(tzinfo=datetime.timezone.utc).timestamp())\" '" +
      sandbox.defaultsPath() + "'");
  ASSERT_EQ(check.status, 0) << check.output;
  EXPECT_DOUBLE_EQ(std::stod(check.output), unixSeconds(firstEnd));

  // Two hours pass before the next launch's pull.
  sandbox.sim().dispatch->advanceTo(plusSeconds(firstEnd, 7200));
  auto recorder = std::make_shared<RecordingEventRecorder>();
  PedometerManager p(sandbox.sim().motion->makePedometer(), recorder, sandbox.sim().platform->defaults);
  p.start(kPullB);
  sandbox.drain();
  const auto history = asJson(recorder->ofType(EventType::pedometer).at(0).details);
  EXPECT_EQ(history["context"], "historical");
  // The history picks up exactly where the previous process stopped.
  EXPECT_EQ(history["start_date"], usDateText(firstEnd));
  EXPECT_EQ(history["end_date"], usDateText(plusSeconds(firstEnd, 7200)));
}

// ---- Wi-Fi polling ---------------------------------------------------------------

// Wi-Fi samples, by the virtual time at which each was recorded.
class WifiTimes {
 public:
  explicit WifiTimes(SensorRig& rig) : rig_(rig) {}
  // Advances one second at a time, noting each new sample's time.
  void runFor(double seconds) {
    // Any fraction of `seconds` is cut off. The extra note() after the loop catches samples
    // recorded during the last step.
    for (int i = 0; i < static_cast<int>(seconds); ++i) {
      note();
      rig_.advanceBy(1);
    }
    note();
  }
  void note() {
    // Several samples arriving within one step all get the same time.
    while (seen_ < rig_.events(EventType::wifi).size()) {
      times.push_back(rig_.now());
      ++seen_;
    }
  }
  std::vector<Date> times;

 private:
  SensorRig& rig_;
  std::size_t seen_ = 0;
};

TEST(WifiPollingTest, OneSampleAtStartThenOneEveryIntervalUntilStopped) {
  SensorRig rig;
  auto w = rig.wifi();
  const Date start = rig.now();
  WifiTimes times(rig);
  w->start(kPullA, 60);
  EXPECT_EQ(w->pollInterval(), 60.0);
  ASSERT_NE(w->alarm(), nullptr);
  times.runFor(200);
  w->stop();
  // Stopping clears both the alarm and the context.
  EXPECT_EQ(w->alarm(), nullptr);
  EXPECT_TRUE(w->sensorPullContext() == SensorPullContext());
  times.runFor(600);
  EXPECT_EQ(times.times,
            (std::vector<Date>{start, plusSeconds(start, 60), plusSeconds(start, 120), plusSeconds(start, 180)}));
  // No scheduler callback is left behind.
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
}

TEST(WifiPollingTest, AFiringLeftFromAnEarlierPullDoesNotDoubleTheFirstSample) {
  SensorRig rig;
  // An earlier pull, hours ago, left its alarm's last firing behind.
  rig.defaults()->setAndEncodeObjectMurro(PlistValue(rig.now() - std::chrono::hours(3)),
                                          std::string(keys::kWifiManagerAlarm) + keys::kLastFiredSuffix);
  auto w = rig.wifi();
  const Date start = rig.now();
  WifiTimes times(rig);
  w->start(kPullA, 60);
  times.runFor(90);
  w->stop();
  // There is no extra sample at the start from the overdue firing, only the start sample and the
  // one at 60 s.
  EXPECT_EQ(times.times, (std::vector<Date>{start, plusSeconds(start, 60)}));
}

class WifiBadIntervalTest : public ::testing::TestWithParam<std::pair<double, const char*>> {};

TEST_P(WifiBadIntervalTest, RecordsTheStartSampleOnlyAndLogsTheInterval) {
  SensorRig rig;
  auto w = rig.wifi();
  w->start(kPullA, GetParam().first);
  rig.advanceBy(3600);
  // Only the start sample is recorded, and no alarm is set.
  EXPECT_EQ(rig.events(EventType::wifi).size(), 1u);
  EXPECT_EQ(w->alarm(), nullptr);
  // The same message is logged for zero and NaN, with the value printed as in the table.
  EXPECT_EQ(sensorErrorMessages(),
            std::vector<std::string>{std::string("cannot start with negative interval: ") + GetParam().second});
}

INSTANTIATE_TEST_SUITE_P(Intervals, WifiBadIntervalTest,
                         ::testing::Values(std::make_pair(0.0, "0.0"), std::make_pair(-5.0, "-5.0"),
                                           std::make_pair(std::nan(""), "nan")));

TEST(WifiPollingTest, ARestartWithAnotherIntervalReplacesThePoll) {
  SensorRig rig;
  auto w = rig.wifi();
  const Date start = rig.now();
  WifiTimes times(rig);
  w->start(kPullA, 60);
  times.runFor(30);
  w->start(kPullB, 20);
  times.runFor(50);
  w->stop();
  // The restart at 30 s records at once for pull B and then every 20 s, at 50 and 70. Pull A's 60
  // s poll is replaced and never fires.
  EXPECT_EQ(times.times,
            (std::vector<Date>{start, plusSeconds(start, 30), plusSeconds(start, 50), plusSeconds(start, 70)}));
  EXPECT_EQ(rig.scheduler->numCallbacks(), 0);
}

// ---- The bag -------------------------------------------------------------------

TEST(SensorBagTest, BuildsTheFourSensorsAroundTheGivenLocationManager) {
  SensorRig rig;
  std::shared_ptr<ILocationManager> none;
  // A null location manager is passed through untouched.
  SensorBag bag = SensorBag::build(none, rig.scheduler, rig.recorder);
  EXPECT_EQ(bag.locationManager, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AltimeterManager>(bag.altimeter), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<WifiManager>(bag.wifi), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<PedometerManager>(bag.pedometer), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<MotionManager>(bag.deviceMotion), nullptr);

  // All of them record through the given recorder, on the process's sensor queues.
  bag.altimeter->start(kPullA);
  bag.deviceMotion->start(kPullA);
  rig.advanceBy(4);
  bag.altimeter->stop();
  bag.deviceMotion->stop();
  // The simulator delivers two altimeter samples in these 4 s.
  EXPECT_EQ(rig.events(EventType::altimeter).size(), 2u);
  EXPECT_EQ(rig.events(EventType::motionManagerMeta).size(), 1u);
  EXPECT_EQ(altimeterQueue()->label(), "tavlo:AltimeterManager");
  EXPECT_EQ(motionQueue()->label(), "tavlo:MotionQueue");
  EXPECT_EQ(activityQueue()->label(), "tavlo:ActivityManager");
  // Each queue accessor returns the same object on every call.
  EXPECT_EQ(motionQueue(), motionQueue());  // one per process
}

}  // namespace
}  // namespace murro
