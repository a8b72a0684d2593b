/*
 * Tests LocationManager, SignificantChangeManager and VisitDetector against SensingFixture's
 * simulated location service. location() makes platform managers, delivers fixes and visits, sets
 * service and authorization state and reports activity counters. Each test acts, calls drain, and
 * only then checks the counters, the FixLog, a VisitLog or the fixture's recorder of events and
 * traces. Fixes reach the FixLog through LoggingLocationCallback, tagged with a name; visits reach
 * VisitLog. Parameterized suites cover significant-change startup blocking, failure events per
 * component, reduced-accuracy visits and fake visit values.
 */
#include <gtest/gtest.h>

#include "config/Configuration.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/LocationManager.h"
#include "sensing/SignificantChangeManager.h"
#include "sensing/VisitDetector.h"
#include "support/MemoryDefaultsStore.h"
#include "support/SensingTestSupport.h"

using namespace murro;
using namespace murro::testing;

namespace {

// Every callback made here writes to the one shared log under its own name, so tests can check
// both who heard a fix and in what order.
struct Monitoring : SensingFixture {
  std::shared_ptr<FixLog> log = std::make_shared<FixLog>();
  std::shared_ptr<ILocationCallback> callback(const std::string& name) {
    return std::make_shared<LoggingLocationCallback>(name, log);
  }
  // Each call builds a new platform manager from the fixture and a queue named "LocationManager".
  std::shared_ptr<LocationManager> locationManager() {
    return std::make_shared<LocationManager>(location().makeManager(), queue("LocationManager"));
  }
};

TEST(LocationManagerTest, RunsAtTheFinestOpenRequestAndStopsWithTheLast) {
  Monitoring m;
  auto manager = m.locationManager();
  auto coarse = std::make_shared<LocationRequest>(100, m.callback("coarse"));
  auto fine = std::make_shared<LocationRequest>(10, m.callback("fine"));
  manager->requestLocationUpdatesWith(coarse);
  manager->requestLocationUpdatesWith(fine);
  m.drain();
  EXPECT_EQ(m.location().activity().updating, 1);
  // With requests at 100 and 10 open, the platform runs at the smaller number, 10. Removing the 10
  // request moves it back to 100.
  EXPECT_EQ(m.location().activity().finestAccuracy, 10);
  EXPECT_EQ(manager->currentAccuracy(), 10);

  manager->removeLocationUpdatesFor(fine->locationCallback);
  m.drain();
  EXPECT_EQ(m.location().activity().finestAccuracy, 100);
  EXPECT_EQ(manager->currentAccuracy(), 100);

  manager->removeLocationUpdatesFor(coarse->locationCallback);
  m.drain();
  EXPECT_EQ(m.location().activity().updating, 0);
  // With no request open, there is no current accuracy and updating drops to 0.
  EXPECT_EQ(manager->currentAccuracy(), std::nullopt);
  // Stopped means deaf: a fix now reaches nobody.
  m.location().deliverFix(fixAt(40, -120, m.now()));
  m.drain();
  EXPECT_TRUE(m.log->fixes().empty());
}

TEST(LocationManagerTest, TheSameRequestAddedTwiceIsOneRequest) {
  Monitoring m;
  auto manager = m.locationManager();
  auto request = std::make_shared<LocationRequest>(10, m.callback("only"));
  manager->requestLocationUpdatesWith(request);
  // The second add passes the same shared_ptr. It must not create a second request, and the one
  // fix below must be logged once, not twice.
  manager->requestLocationUpdatesWith(request);
  m.drain();
  EXPECT_EQ(manager->requestCount(), 1u);
  m.location().deliverFix(fixAt(40, -120, m.now()));
  m.drain();
  EXPECT_EQ(m.log->fixes().size(), 1u);
}

TEST(LocationManagerTest, ABatchOfThreeFixesReachesTwoRequestsRequestByRequest) {
  Monitoring m;
  auto manager = m.locationManager();
  manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100, m.callback("first")));
  manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(10, m.callback("second")));
  m.drain();
  const Date t = m.now();
  manager->didUpdateLocations({fixAt(40.1, -120, t), fixAt(40.2, -120, t), fixAt(40.3, -120, t)});
  m.drain();
  auto heard = m.log->fixes();
  ASSERT_EQ(heard.size(), 6u);
  // Each request hears the whole batch before the next one does, in the order the requests were
  // added. Plain updates never carry the significantChange flag.
  const std::vector<std::pair<std::string, double>> expected{{"first", 40.1},  {"first", 40.2},  {"first", 40.3},
                                                             {"second", 40.1}, {"second", 40.2}, {"second", 40.3}};
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].who, expected[i].first) << i;
    EXPECT_EQ(heard[i].reading.latitude, expected[i].second) << i;
    EXPECT_FALSE(heard[i].reading.significantChange);
  }
}

TEST(LocationManagerTest, AManagerThatIsGoneDropsTheFixesQueuedForIt) {
  Monitoring m;
  auto manager = m.locationManager();
  manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(10, m.callback("c")));
  m.drain();
  manager->didUpdateLocations({fixAt(40, -120, m.now())});
  // The batch is handed over before the only reference is dropped and before the queue drains; the
  // queued delivery must then reach nobody.
  manager.reset();
  m.drain();
  EXPECT_TRUE(m.log->fixes().empty());
}

// The first field is the flag passed to the manager at construction. The second is how far the
// fixture's clock moves after start before a fix arrives. `delivered` says whether the callback
// hears that fix.
struct SignificantCase {
  bool fireOnFirstTimeStartup;
  double secondsAfterStart;
  bool delivered;
};

class SignificantChangeStartupTest : public ::testing::TestWithParam<SignificantCase> {};

TEST_P(SignificantChangeStartupTest, FixesRightAfterStartAreDroppedUnlessAskedFor) {
  const auto c = GetParam();
  Monitoring m;
  auto manager = std::make_shared<SignificantChangeManager>(m.location().makeManager(), c.fireOnFirstTimeStartup,
                                                            m.queue("SignificantChangeManager"));
  manager->addCallback(m.callback("significant"));
  manager->start();
  m.drain();
  EXPECT_EQ(m.location().activity().monitoringSignificant, 1);
  m.advance(c.secondsAfterStart);
  m.location().deliverFix(fixAt(40, -120, m.now()));
  m.drain();
  auto heard = m.log->fixes();
  ASSERT_EQ(heard.size(), c.delivered ? 1u : 0u);
  if (c.delivered) {
    EXPECT_TRUE(heard[0].reading.significantChange);
  }
  // The recorder holds the "significant change blocked" trace exactly when the fix was dropped.
  EXPECT_EQ(traced(*m.recorder, "significant change blocked"), !c.delivered);
}

// Without the flag, fixes 3 and 5 seconds after start are dropped and one at 6 seconds gets
// through. With the flag, even the fix at 3 seconds is delivered.
INSTANTIATE_TEST_SUITE_P(Startup, SignificantChangeStartupTest,
                         ::testing::Values(SignificantCase{false, 3, false}, SignificantCase{false, 6, true},
                                           SignificantCase{true, 3, true}, SignificantCase{false, 5, false}));

TEST(SignificantChangeManagerTest, ARemovedCallbackHearsNothingAndStopEndsMonitoring) {
  Monitoring m;
  auto manager =
      std::make_shared<SignificantChangeManager>(m.location().makeManager(), true, m.queue("SignificantChangeManager"));
  auto kept = m.callback("kept");
  auto removed = m.callback("removed");
  manager->addCallback(kept);
  manager->addCallback(removed);
  manager->removeCallback(removed);
  manager->start();
  m.drain();
  m.location().deliverFix(fixAt(40, -120, m.now()));
  m.drain();
  auto heard = m.log->fixes();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].who, "kept");
  manager->stop();
  // This is checked without draining, so stop has already ended monitoring when it returns.
  EXPECT_EQ(m.location().activity().monitoringSignificant, 0);
}

// The three components fail alike; each names itself in the event.
enum class Component { locationManager, significantChangeManager, visitDetector };

// `recorded` is the one event the failure must produce; when it is empty, neither locationDenied
// nor locationOff may appear.
struct FailureCase {
  Component component;
  bool servicesEnabled;
  LocationAuthorizationStatus status;
  std::optional<EventType> recorded;
};

class LocationFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LocationFailureTest, AFailureIsRecordedAsDenialOrServicesOff) {
  const auto c = GetParam();
  Monitoring m;
  auto platformManager = m.location().makeManager();
  std::shared_ptr<ILocationManagerDelegate> component;
  std::string source;
  // All three components are held as ILocationManagerDelegate, so the failure below reaches each
  // of them the same way.
  switch (c.component) {
    case Component::locationManager:
      component = std::make_shared<LocationManager>(platformManager, m.queue("q"));
      source = "LocationManager";
      break;
    case Component::significantChangeManager:
      component = std::make_shared<SignificantChangeManager>(platformManager, false, m.queue("q"));
      source = "SignificantChangeManager";
      break;
    case Component::visitDetector:
      component = std::make_shared<VisitDetector>(
          platformManager,
          std::make_shared<ConcurrentVisitDefaults>(std::make_shared<MemoryDefaultsStore>(), "id", 0, "parent", ""),
          m.queue("q"), std::make_shared<SettableConfigurationManager>());
      source = "VisitDetector";
      break;
  }
  // The service switch and status are set before the failure, so the handler sees them when it
  // runs.
  m.location().setServicesEnabled(c.servicesEnabled);
  m.location().setAuthorizationStatus(c.status);
  // Every case passes the same error, so the recorded event depends only on the service switch and
  // the authorization status.
  component->didFailWithError(LocationError{1, "denied"});
  m.drain();
  for (EventType type : {EventType::locationDenied, EventType::locationOff}) {
    auto events = m.recorder->ofType(type);
    if (c.recorded == type) {
      ASSERT_EQ(events.size(), 1u);
      // The event carries exactly one detail, the failing component's name under "source".
      EXPECT_EQ(events[0].details, (EventDetails{{"source", source}}));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

using AuthStatus = LocationAuthorizationStatus;
// In these cases, services off gives locationOff even with a denied status, as the visitDetector
// case shows. A denied status with services on gives locationDenied. Either authorized status with
// services on records nothing.
INSTANTIATE_TEST_SUITE_P(
    Failures, LocationFailureTest,
    ::testing::Values(
        FailureCase{Component::locationManager, true, AuthStatus::denied, EventType::locationDenied},
        FailureCase{Component::significantChangeManager, true, AuthStatus::denied, EventType::locationDenied},
        FailureCase{Component::visitDetector, true, AuthStatus::denied, EventType::locationDenied},
        FailureCase{Component::locationManager, false, AuthStatus::authorizedAlways, EventType::locationOff},
        FailureCase{Component::visitDetector, false, AuthStatus::denied, EventType::locationOff},
        FailureCase{Component::significantChangeManager, true, AuthStatus::authorizedAlways, std::nullopt},
        FailureCase{Component::locationManager, true, AuthStatus::authorizedWhenInUse, std::nullopt}));

// The defaults store outlives any detector made here, so a later detector reads what an earlier
// one stored; config can be changed before a detector is made.
struct Detecting : Monitoring {
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::shared_ptr<SettableConfigurationManager> config = std::make_shared<SettableConfigurationManager>();

  // By default the visit defaults are built over the shared store, using the visit-id and
  // parent-correlation keys the tests read back.
  std::shared_ptr<VisitDetector> detector(std::shared_ptr<IConcurrentVisitDefaults> visitDefaults = nullptr) {
    if (!visitDefaults)
      visitDefaults =
          std::make_shared<ConcurrentVisitDefaults>(defaults, "tavlo:visit_id", 0, "tavlo:parent_correlation_id", "");
    return std::make_shared<VisitDetector>(location().makeManager(), visitDefaults, queue("VisitDetector"), config);
  }
  // No departure date is set, so the visit counts as an arrival; the accuracy of 35 is checked on
  // the delivered visit.
  PlatformVisit arrival(double latitude = 40, double longitude = -120) {
    PlatformVisit v;
    v.latitude = latitude;
    v.longitude = longitude;
    v.horizontalAccuracy = 35;
    v.arrivalDate = now();
    return v;
  }
  // The visit arrived an hour ago and departs now, which makes it a departure.
  PlatformVisit departure(double latitude = 40, double longitude = -120) {
    PlatformVisit v = arrival(latitude, longitude);
    v.arrivalDate = now() - std::chrono::hours(1);
    v.departureDate = now();
    return v;
  }
};

// The mutex lets visits be recorded and read from different threads; visits() returns a copy taken
// under the lock.
class VisitLog final : public IVisitCallback {
 public:
  void visitOccured(const Visit& visit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    visits_.push_back(visit);
  }
  std::vector<Visit> visits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return visits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Visit> visits_;
};

TEST(VisitDetectorTest, MonitorsWhileSomeoneListensAndHandsOutNumberedVisits) {
  Detecting d;
  auto detector = d.detector();
  auto listener = std::make_shared<VisitLog>();
  // A visit that arrives before any listener is not held back; the listener later sees exactly the
  // three visits sent after it joins.
  d.location().deliverVisit(d.arrival());  // nobody listens yet
  d.drain();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  // Adding the first listener starts both visit and significant-change monitoring.
  EXPECT_EQ(d.location().activity().monitoringVisits, 1);
  EXPECT_EQ(d.location().activity().monitoringSignificant, 1);
  for (int i = 0; i < 3; ++i) d.location().deliverVisit(d.arrival(40 + i, -120));
  d.drain();
  auto visits = listener->visits();
  ASSERT_EQ(visits.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Ids are decimal strings counting from "1".
    EXPECT_EQ(visits[i].visitId, std::to_string(i + 1));
    EXPECT_EQ(visits[i].latitude, 40 + i);
    EXPECT_EQ(visits[i].accuracy, 35);
    EXPECT_TRUE(visits[i].precise);
    EXPECT_EQ(visits[i].type(), VisitType::arrival);
    EXPECT_EQ(visits[i].eventDate, d.now());
  }
  // Each visit gets its own correlation id.
  EXPECT_NE(visits[0].correlationId, visits[1].correlationId);

  detector->stopSendingVisitNotificationsTo(listener);
  d.drain();
  // Removing the last listener stops both kinds of monitoring.
  EXPECT_EQ(d.location().activity().monitoringVisits, 0);
  EXPECT_EQ(d.location().activity().monitoringSignificant, 0);
}

TEST(VisitDetectorTest, VisitIdsContinueFromTheStoreAfterARestart) {
  Detecting d;
  auto listener = std::make_shared<VisitLog>();
  {
    auto first = d.detector();
    first->sendVisitNotificationsTo(listener);
    d.drain();
    for (int i = 0; i < 3; ++i) d.location().deliverVisit(d.arrival());
    d.drain();
  }
  // A new launch: new objects that know nothing but the store.
  auto second = d.detector();
  second->sendVisitNotificationsTo(listener);
  d.drain();
  d.location().deliverVisit(d.arrival());
  d.drain();
  std::vector<std::string> ids;
  for (const auto& v : listener->visits()) ids.push_back(v.visitId);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));
  // The store holds the last id handed out, 4.
  EXPECT_EQ(d.defaults->integerForKey("tavlo:visit_id"), 4);
}

TEST(VisitDetectorTest, AnArrivalAndItsDepartureShareTheParentCorrelationId) {
  Detecting d;
  auto detector = d.detector();
  auto listener = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  d.location().deliverVisit(d.arrival());
  d.location().deliverVisit(d.departure());
  d.location().deliverVisit(d.arrival());
  d.location().deliverVisit(d.arrival());
  d.location().deliverVisit(d.departure());
  d.drain();
  auto v = listener->visits();
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[1].type(), VisitType::departure);
  // The departure shares the parent id of the arrival just before it, while keeping its own
  // correlation id.
  EXPECT_EQ(v[0].parentCorrelationId, v[1].parentCorrelationId);
  EXPECT_NE(v[0].correlationId, v[1].correlationId);
  // Two arrivals in a row get different parent ids; the departure that follows pairs with the
  // later arrival.
  EXPECT_NE(v[2].parentCorrelationId, v[3].parentCorrelationId);
  EXPECT_EQ(v[4].parentCorrelationId, v[3].parentCorrelationId);
  EXPECT_NE(v[4].parentCorrelationId, v[0].parentCorrelationId);
  // The departure took the stored id with it.
  EXPECT_FALSE(d.defaults->objectForKey("tavlo:parent_correlation_id").has_value());
}

// With no stored parent id, each departure is given a new, non-empty one, and no two are alike.
TEST(VisitDetectorTest, ADepartureWithoutItsArrivalGetsAFreshParentId) {
  Detecting d;
  auto detector = d.detector();
  auto listener = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  d.location().deliverVisit(d.departure());
  d.location().deliverVisit(d.departure());
  d.drain();
  auto v = listener->visits();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FALSE(v[0].parentCorrelationId.empty());
  EXPECT_NE(v[0].parentCorrelationId, v[1].parentCorrelationId);
}

struct ReducedCase {
  std::optional<FeatureApproximateLocationsConfigSettings> approximateLocations;
  bool delivered;
};

class ReducedAccuracyVisitTest : public ::testing::TestWithParam<ReducedCase> {};

TEST_P(ReducedAccuracyVisitTest, ApproximateVisitsFollowTheConfiguration) {
  const auto c = GetParam();
  Detecting d;
  Configuration config;
  config.approximateLocations = c.approximateLocations;
  d.config->set(config);
  // With reduced accuracy, a visit that is let through is marked not precise.
  d.location().setAccuracy(AccuracyAuthorization::reducedAccuracy);
  auto detector = d.detector();
  auto listener = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  d.location().deliverVisit(d.arrival());
  d.drain();
  auto visits = listener->visits();
  ASSERT_EQ(visits.size(), c.delivered ? 1u : 0u);
  if (c.delivered) {
    EXPECT_FALSE(visits[0].precise);
  }
}

// Only a feature whose flag is explicitly false holds the approximate visit back.
INSTANTIATE_TEST_SUITE_P(Reduced, ReducedAccuracyVisitTest,
                         ::testing::Values(ReducedCase{FeatureApproximateLocationsConfigSettings{false}, false},
                                           ReducedCase{FeatureApproximateLocationsConfigSettings{true}, true},
                                           // A feature without its flag lets the visit through.
                                           ReducedCase{FeatureApproximateLocationsConfigSettings{std::nullopt}, true},
                                           // No feature at all: the built-in default allows approximate positions.
                                           ReducedCase{std::nullopt, true}));

struct FakeCase {
  bool allFakeValues;
  double expectedLatitude;
};

class FakeVisitTest : public ::testing::TestWithParam<FakeCase> {};

// The fake values replace a visit at (0, 0) only when all of them are set. Here the departure date
// is the one that may be left unset. With all set, the visit becomes a departure at 41.5 and is
// traced. With any missing, the original arrival at latitude 0 passes through.
TEST_P(FakeVisitTest, AVisitAtZeroZeroTakesTheFakeValuesOnlyWhenAllAreSet) {
  const auto c = GetParam();
  Detecting d;
  auto detector = d.detector();
  FakeVisitValues fake;
  fake.latitude = 41.5;
  fake.longitude = -87.6;
  fake.accuracy = 12;
  fake.arrivalDate = d.now() - std::chrono::minutes(30);
  if (c.allFakeValues) fake.departureDate = d.now();
  detector->setFakeVisitValues(fake);
  auto listener = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  d.location().deliverVisit(d.arrival(0, 0));
  d.drain();
  auto visits = listener->visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].latitude, c.expectedLatitude);
  EXPECT_EQ(visits[0].type(), c.allFakeValues ? VisitType::departure : VisitType::arrival);
  EXPECT_EQ(traced(*d.recorder, "Faked Visit is detected"), c.allFakeValues);
}

INSTANTIATE_TEST_SUITE_P(Fake, FakeVisitTest, ::testing::Values(FakeCase{true, 41.5}, FakeCase{false, 0}));

TEST(VisitDetectorTest, AListenerThatIsGoneNeitherHearsNorKeepsTheNextFromStartingMonitoring) {
  Detecting d;
  auto detector = d.detector();
  auto gone = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(gone);
  d.drain();
  // The listener is released without being removed, and then an unrelated listener that was never
  // added is removed.
  gone.reset();
  detector->stopSendingVisitNotificationsTo(std::make_shared<VisitLog>());  // an unrelated removal
  d.drain();
  // A released listener no longer counts as listening, so monitoring is off, and adding a new
  // listener starts it again.
  EXPECT_EQ(d.location().activity().monitoringVisits, 0);
  auto listener = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  EXPECT_EQ(d.location().activity().monitoringVisits, 1);
  d.location().deliverVisit(d.arrival());
  d.drain();
  EXPECT_EQ(listener->visits().size(), 1u);
}

TEST(VisitDetectorTest, WithoutAlwaysItAsksOnceAndStartsWhenTheUserLaterAllows) {
  Detecting d;
  d.location().setAuthorizationStatus(LocationAuthorizationStatus::notDetermined);
  // The simulated user answers a request for always access with when-in-use only.
  d.location().setAnswerToAlwaysRequest(LocationAuthorizationStatus::authorizedWhenInUse);
  auto detector = d.detector();
  auto listener = std::make_shared<VisitLog>();
  detector->sendVisitNotificationsTo(listener);
  d.drain();
  // One request for always access is made, and monitoring stays off while the status is not
  // always.
  EXPECT_EQ(d.location().alwaysRequests(), 1);
  EXPECT_EQ(d.location().activity().monitoringVisits, 0);
  // The answer came back as another change; asking again would never end.
  d.location().setAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
  d.drain();
  EXPECT_EQ(d.location().alwaysRequests(), 1);
  // Granting always access later starts visit monitoring without a new request.
  d.location().setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
  d.drain();
  EXPECT_EQ(d.location().activity().monitoringVisits, 1);
  EXPECT_TRUE(traced(*d.recorder, "start monitoring visits"));
}

}  // namespace
