/*
 * Tests SensorByConfigPullingManager. On start it reads the current Configuration, starts only the
 * sensors whose pull settings are on, and hands them the SensorPullContext; on stop it tells them
 * to stop. The Sensors fixture wires together a settable configuration, a recording event
 * recorder, a location manager over the simulator and counting sensors. It runs start and stop on
 * the SDK queue and drains after each. Location fixes taken during a pull come out as location
 * events carrying the pull's ids and the distance from the previous fix, which is kept across
 * pulls.
 */
#include <gtest/gtest.h>

#include "config/Configuration.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "sensing/DegreesObfuscator.h"
#include "sensing/LocationManager.h"
#include "sensing/SensorByConfigPullingManager.h"
#include "support/SensingTestSupport.h"

using namespace murro;
using namespace murro::testing;

namespace {

struct Sensors : SensingFixture {
  std::shared_ptr<SettableConfigurationManager> config = std::make_shared<SettableConfigurationManager>();
  std::shared_ptr<RecordingEventRecorder> events = std::make_shared<RecordingEventRecorder>();
  std::shared_ptr<LocationManager> locationManager =
      std::make_shared<LocationManager>(location().makeManager(), queue("LocationManager"));
  std::shared_ptr<CountingSensor> altimeter = std::make_shared<CountingSensor>();
  std::shared_ptr<CountingSensor> wifi = std::make_shared<CountingSensor>();
  std::shared_ptr<CountingSensor> pedometer = std::make_shared<CountingSensor>();
  std::shared_ptr<CountingSensor> deviceMotion = std::make_shared<CountingSensor>();
  std::shared_ptr<IOperationDispatcher> sdkQueue = queue("tavlo:DefaultDispatcher");
  std::shared_ptr<SensorByConfigPullingManager> manager = std::make_shared<SensorByConfigPullingManager>(
      nullptr, config, events, locationManager, altimeter, wifi, pedometer, deviceMotion, sdkQueue);

  Sensors() {
    // Reported positions are far from a known home, so they stay exact.
    DegreesObfuscator::setShared(std::make_shared<DegreesObfuscator>(
        std::make_shared<FixedPlacesRepository>(Location(40.7128, -74.0060)), false));
  }
  ~Sensors() { DegreesObfuscator::setShared(nullptr); }

  // Start and stop run on the SDK queue, where the strategy calls them.
  void start(const SensorPullContext& context) {
    sdkQueue->dispatch([this, context] { manager->start(context); });
    // Draining runs the dispatched block along with any work it queued, such as location updates
    // starting.
    drain();
  }
  void stop() {
    sdkQueue->dispatch([this] { manager->stop(); });
    drain();
  }
  void fix(double latitude, double longitude) {
    location().deliverFix(fixAt(latitude, longitude, now()));
    drain();
  }
};

// The fields are the correlation id, the visit id and the parent correlation id, in that order
// (see the checks on the first location event).
const SensorPullContext kPull("corr-1", "7", "parent-1");

TEST(SensorByConfigPullingManagerTest, StartsOnlyTheSensorsTheConfigurationNamesAndStopsThem) {
  Sensors s;
  Configuration c;
  c.locationPullInterval = 120;
  c.wifiPullInterval = 60;
  c.altimeterPullInterval = 0;  // not > 0: off
  c.deviceMotionPullInterval = 1;
  c.pedometerPullCount = 0;  // not >= 1: neither started nor stopped
  s.config->set(c);
  s.start(kPull);
  EXPECT_TRUE(s.manager->started());
  EXPECT_EQ(s.location().activity().updating, 1);
  EXPECT_EQ(s.altimeter->starts.load(), 0);
  EXPECT_EQ(s.wifi->starts.load(), 1);
  // The configured Wi-Fi interval becomes the sensor's poll interval, and the sensor receives the
  // pull's context.
  EXPECT_EQ(s.wifi->pollInterval, 60);
  EXPECT_EQ(s.wifi->lastContext, kPull);
  EXPECT_EQ(s.deviceMotion->starts.load(), 1);
  EXPECT_EQ(s.pedometer->starts.load(), 0);

  s.stop();
  EXPECT_FALSE(s.manager->started());
  // Stopping puts the context back to the PULL_CONTEXT constant.
  EXPECT_EQ(s.manager->sensorPullContext(), SensorByConfigPullingManager::PULL_CONTEXT);
  EXPECT_EQ(s.location().activity().updating, 0);
  // Every sensor is told to stop, started or not; the pedometer only when it ran.
  EXPECT_EQ(s.altimeter->stops.load(), 1);
  EXPECT_EQ(s.wifi->stops.load(), 1);
  EXPECT_EQ(s.deviceMotion->stops.load(), 1);
  EXPECT_EQ(s.pedometer->stops.load(), 0);
}

TEST(SensorByConfigPullingManagerTest, AnEmptyConfigurationStartsNothing) {
  Sensors s;
  s.start(kPull);
  EXPECT_EQ(s.location().activity().updating, 0);
  // A default Configuration leaves every interval and count off.
  EXPECT_EQ(s.altimeter->starts + s.wifi->starts + s.pedometer->starts + s.deviceMotion->starts, 0);
}

TEST(SensorByConfigPullingManagerTest, ThePedometerStopsOnceAfterAPullThatStartedIt) {
  Sensors s;
  Configuration c;
  c.pedometerPullCount = 1;
  s.config->set(c);
  s.start(kPull);
  EXPECT_EQ(s.pedometer->starts.load(), 1);
  s.stop();
  // A second stop does not stop the pedometer again.
  s.stop();
  EXPECT_EQ(s.pedometer->stops.load(), 1);
}

TEST(SensorByConfigPullingManagerTest, StartingWhileStartedEndsTheRunningPullFirst) {
  Sensors s;
  Configuration c;
  c.altimeterPullInterval = 5;
  s.config->set(c);
  s.start(kPull);
  const SensorPullContext next("corr-2", "8", "parent-1");
  s.start(next);
  // Starting again counts as a stop followed by a start, and the new context replaces the old one.
  EXPECT_EQ(s.altimeter->starts.load(), 2);
  EXPECT_EQ(s.altimeter->stops.load(), 1);
  EXPECT_EQ(s.manager->sensorPullContext(), next);
  EXPECT_TRUE(s.manager->started());
  auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  // The restart itself is still logged, as an "alreadyStarted" error.
  EXPECT_EQ(errors[0].message, "alreadyStarted");
}

TEST(SensorByConfigPullingManagerTest, EveryFixIsALocationEventWithThePullsIdsAndTheDistanceFromTheLastOne) {
  Sensors s;
  Configuration c;
  c.locationPullInterval = 120;
  s.config->set(c);
  s.start(kPull);
  s.fix(37.7749, -122.4194);
  s.fix(37.7758, -122.4194);  // about 100 m north
  s.stop();
  // A later pull measures from the last fix of the previous one.
  const SensorPullContext next("corr-2", "8", "parent-2");
  s.start(next);
  s.fix(37.7758, -122.4194);

  auto locations = s.events->ofType(EventType::location);
  ASSERT_EQ(locations.size(), 3u);
  const auto first = locations[0].details;
  EXPECT_EQ(first.count("dist"), 0u);
  EXPECT_EQ(first.at("correlation_id"), PlistValue("corr-1"));
  EXPECT_EQ(first.at("visit_id"), PlistValue("7"));
  EXPECT_EQ(first.at("parent_correlation_id"), PlistValue("parent-1"));
  // The interval field holds kLocationAccuracyBest, not the configured 120.
  EXPECT_EQ(first.at("interval"), PlistValue(kLocationAccuracyBest));
  // The latitude is stored as a string.
  EXPECT_EQ(first.at("latitude"), PlistValue("37.7749"));
  const double dist = std::stod(*locations[1].details.at("dist").asString());
  // A step of 0.0009 degrees of latitude is roughly 100 m, so the distance is checked as 99.9
  // within 0.5.
  EXPECT_NEAR(dist, 99.9, 0.5);
  EXPECT_EQ(locations[2].details.at("correlation_id"), PlistValue("corr-2"));
  // This fix sits exactly where the previous pull's last fix was, so its distance is "0.0".
  EXPECT_EQ(locations[2].details.at("dist"), PlistValue("0.0"));
}

}  // namespace
