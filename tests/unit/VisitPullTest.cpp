#include <gtest/gtest.h>

#include "app/AppFlags.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "config/Configuration.h"
#include "murropellik/Tavlo.h"
#include "murropellik/TavloTesting.h"
#include "platform/Platform.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/DegreesObfuscator.h"
#include "sensing/LocationManager.h"
#include "sensing/VisitDetector.h"
#include "sensing/VisitToTimedLocationPullStrategy.h"
#include "support/MemoryDefaultsStore.h"
#include "support/SensingTestSupport.h"
#include "visits/RegionChecker.h"

using namespace murro;
using namespace murro::testing;

namespace {

TEST(DegreesObfuscatorTest, RoundsUpToTheGridTowardsZeroForNegatives) {
  EXPECT_DOUBLE_EQ(DegreesObfuscator::obfuscate(37.7749), 37.77552);
  EXPECT_DOUBLE_EQ(DegreesObfuscator::obfuscate(-122.4194), -122.41746);
  // A grid line stays where it is.
  EXPECT_DOUBLE_EQ(DegreesObfuscator::obfuscate(0.0), 0.0);
}

// This is the reference position for the range cases, and the same coordinates are the defaults
// for arrive, depart and fixAfter.
const Location kHomeLocation(37.7749, -122.4194);

struct PullRangeCase {
  std::optional<Location> home;
  double metresNorthOfHome;
  bool neverObfuscate;
  bool coarsened;
};

class ObfuscationRangeTest : public ::testing::TestWithParam<PullRangeCase> {};

TEST_P(ObfuscationRangeTest, CoarsensNearHomeAndEverythingWhileHomeIsUnknown) {
  const auto c = GetParam();
  DegreesObfuscator obfuscator(std::make_shared<FixedPlacesRepository>(c.home), c.neverObfuscate);
  // The position is kHomeLocation moved north by the case's metres, so with that home known its
  // distance from home is exactly metresNorthOfHome.
  EXPECT_EQ(obfuscator.shouldObfuscate(kHomeLocation.addMetersToLatitude(c.metresNorthOfHome)), c.coarsened);
}

INSTANTIATE_TEST_SUITE_P(
    Range, ObfuscationRangeTest,
    ::testing::Values(PullRangeCase{kHomeLocation, 300, false, true}, PullRangeCase{kHomeLocation, 400, false, false},
                      PullRangeCase{kHomeLocation, 0, false, true}, PullRangeCase{std::nullopt, 400, false, true},
                      PullRangeCase{std::nullopt, 5e6, false, true}, PullRangeCase{kHomeLocation, 300, true, false},
                      PullRangeCase{std::nullopt, 400, true, false}));

TEST(DegreesObfuscatorTest, TheLocationDetailsCarryCoarsenedTextWithTheFlag) {
  SensingFixture f;
  LocationReading reading(fixAt(37.7749, -122.4194, f.now()), false);
  DegreesObfuscator noHome(std::make_shared<FixedPlacesRepository>(std::nullopt), false);
  auto details = reading.getDetails(noHome);
  // With no home the flag is the text "true", and the coordinates are the grid values from the
  // first test, still written as text that std::stod can parse.
  EXPECT_EQ(details.at("obfuscated"), PlistValue("true"));
  EXPECT_NE(details.at("latitude"), PlistValue("37.7749"));
  EXPECT_DOUBLE_EQ(std::stod(*details.at("latitude").asString()), 37.77552);
  EXPECT_DOUBLE_EQ(std::stod(*details.at("longitude").asString()), -122.41746);

  DegreesObfuscator farHome(std::make_shared<FixedPlacesRepository>(Location(40, -120)), false);
  details = reading.getDetails(farHome);
  EXPECT_EQ(details.at("obfuscated"), PlistValue("false"));
  EXPECT_EQ(details.at("latitude"), PlistValue("37.7749"));
  EXPECT_EQ(details.at("longitude"), PlistValue("-122.4194"));
  // The value types are mixed: hacc and altitude are numbers, vacc is text, and the two flags are
  // real booleans. The count of 12 catches any key that is added or dropped.
  EXPECT_EQ(details.at("hacc"), PlistValue(5.0));
  EXPECT_EQ(details.at("vacc"), PlistValue("3.0"));
  EXPECT_EQ(details.at("altitude"), PlistValue(12.0));
  EXPECT_EQ(details.at("significant_change"), PlistValue(false));
  EXPECT_EQ(details.at("visit"), PlistValue(false));
  // Both dates are the US-locale formatting of the fixture's clock, because the fix was taken at
  // f.now().
  const std::string date = DateTexts::usLocaleFormatter().format(f.now());
  EXPECT_EQ(details.at("event_date"), PlistValue(date));
  EXPECT_EQ(details.at("location_timestamp"), PlistValue(date));
  EXPECT_EQ(details.size(), 12u);

  // Without a timestamp the location_timestamp key is left out entirely rather than written empty.
  reading.timestamp.reset();
  EXPECT_EQ(reading.getDetails(farHome).count("location_timestamp"), 0u);
}

struct RegionCase {
  double latitude;
  double longitude;
  bool inUnitedStates;
};

class RegionTest : public ::testing::TestWithParam<RegionCase> {};

// Whatever the outcome for the United States, every coordinate counts as inside Region::anywhere.
TEST_P(RegionTest, TheUnitedStatesAreClosedBoxes) {
  const auto c = GetParam();
  RegionChecker checker;
  EXPECT_EQ(checker.isCoordInRegion(c.latitude, c.longitude, Region::unitedStates), c.inUnitedStates);
  EXPECT_TRUE(checker.isCoordInRegion(c.latitude, c.longitude, Region::anywhere));
}

// The pairs test the edges: 48.96 is in and 48.9601 is out at -110, and 47.62698 is in and 47.7 is
// out at -90. A point exactly on an edge therefore counts as inside.
INSTANTIATE_TEST_SUITE_P(Boxes, RegionTest,
                         ::testing::Values(RegionCase{40.0, -120.0, true}, RegionCase{51.5, -0.1, false},
                                           RegionCase{48.96, -110.0, true},  // the west box's northern edge
                                           RegionCase{48.9601, -110.0, false},
                                           RegionCase{47.62698, -90.0, true},  // the east box's edge
                                           RegionCase{47.7, -90.0, false},
                                           RegionCase{25.77, -80.19, true},   // southern band
                                           RegionCase{61.2, -149.9, true},    // Alaska
                                           RegionCase{21.3, -157.85, true},   // Hawaii
                                           RegionCase{19.43, -99.13, false},  // Mexico City
                                           RegionCase{0.0, 0.0, false}));

// locker() hands back the same object on every call. Two instances over one store draw from one
// counter, so starting from 0 the calls a, b, a yield "1", "2", "3".
TEST(ConcurrentVisitDefaultsTest, TheLockIsSharedByEveryInstance) {
  EXPECT_EQ(&ConcurrentVisitDefaults::locker(), &ConcurrentVisitDefaults::locker());
  auto store = std::make_shared<MemoryDefaultsStore>();
  ConcurrentVisitDefaults a(store, keys::kVisitId, 0, keys::kParentCorrelationId, "");
  ConcurrentVisitDefaults b(store, keys::kVisitId, 0, keys::kParentCorrelationId, "");
  EXPECT_EQ(a.getVisitId(), "1");
  EXPECT_EQ(b.getVisitId(), "2");  // the store, not the object, counts
  EXPECT_EQ(a.getVisitId(), "3");
}

// The strategy over a real location manager and visit detector on the
// simulated location service, with stand-ins for the sensors and stores.
struct Pulling : SensingFixture {
  // Members are initialised in declaration order, so config already exists when the detector is
  // built. The strategy is left null and built in the constructor, because it needs the home
  // argument.
  std::shared_ptr<SettableConfigurationManager> config = std::make_shared<SettableConfigurationManager>();
  std::shared_ptr<FlushCountingRecorder> eventRecorder = std::make_shared<FlushCountingRecorder>();
  std::shared_ptr<CountingPullingManager> sensors = std::make_shared<CountingPullingManager>();
  std::shared_ptr<RecordingVisitRecorder> visitStore = std::make_shared<RecordingVisitRecorder>();
  // The location manager and the detector each get their own manager from the simulated location
  // service and their own queue.
  std::shared_ptr<LocationManager> locationManager =
      std::make_shared<LocationManager>(location().makeManager(), queue("LocationManager"));
  // The detector's visit ids come from an in-memory store that is fresh for each fixture.
  std::shared_ptr<VisitDetector> detector = std::make_shared<VisitDetector>(
      location().makeManager(),
      std::make_shared<ConcurrentVisitDefaults>(std::make_shared<MemoryDefaultsStore>(), keys::kVisitId, 0,
                                                keys::kParentCorrelationId, ""),
      queue("VisitDetector"), config);
  std::shared_ptr<VisitToTimedLocationPullStrategy> strategy;

  // The 300 s interval set here is what the timing tests count against. Starting the strategy and
  // draining registers it with the detector before any visit is delivered.
  explicit Pulling(std::optional<Location> home = std::nullopt) {
    Configuration c;
    c.locationPullInterval = 300;
    config->set(c);
    strategy = std::make_shared<VisitToTimedLocationPullStrategy>(
        nullptr, config, detector, eventRecorder, locationManager, sensors, std::make_shared<RegionChecker>(),
        std::make_shared<DegreesObfuscator>(std::make_shared<FixedPlacesRepository>(home), false), visitStore,
        queue("tavlo:DefaultDispatcher"));
    strategy->start();
    drain();
  }
  // This reads, changes and writes back the whole configuration, so a test's change keeps the 300
  // s interval and every other field.
  void configure(const std::function<void(Configuration&)>& change) {
    Configuration c = config->getConfiguration();
    change(c);
    config->set(c);
  }
  // An arrival is a visit with an arrival date of now and no departure date.
  void arrive(double latitude = 37.7749, double longitude = -122.4194) {
    PlatformVisit v;
    v.latitude = latitude;
    v.longitude = longitude;
    v.horizontalAccuracy = 20;
    v.arrivalDate = now();
    location().deliverVisit(v);
    drain();
  }
  // A departure is a visit that arrived two hours ago and left now.
  void depart(double latitude = 37.7749, double longitude = -122.4194) {
    PlatformVisit v;
    v.latitude = latitude;
    v.longitude = longitude;
    v.horizontalAccuracy = 20;
    v.arrivalDate = now() - std::chrono::hours(2);
    v.departureDate = now();
    location().deliverVisit(v);
    drain();
  }
  // This moves the clock, then delivers one fix stamped at the new time. The pull measures from
  // the visit, so successive calls add up, for example 10 + 289 = 299 s.
  void fixAfter(double seconds) {
    advance(seconds);
    location().deliverFix(fixAt(37.7749, -122.4194, now()));
    drain();
  }
  // Only visit events are returned; the demographic event recorded with each visit is filtered
  // out.
  std::vector<RecordingEventRecorder::Event> visitEvents() const {
    return eventRecorder->events.ofType(EventType::visit);
  }
};

// The counter is atomic, and the test thread reads it only after a drain.
class CompletionLog final : public IVisitToTimedLocationCallback {
 public:
  void visitComplete() override { ++completions; }
  std::atomic<int> completions{0};
};

// One arrival gives one saved visit, one demographic event and one visit event. It also starts one
// sensor pull, whose context carries the saved visit's three ids, and location updates at best
// accuracy.
TEST(VisitPullTest, AnArrivalRecordsTheVisitAndPullsUntilTheFirstFixAfterTheInterval) {
  Pulling p;
  auto listener = std::make_shared<CompletionLog>();
  p.strategy->addListener(listener);
  p.arrive();

  ASSERT_EQ(p.visitStore->getVisits().size(), 1u);
  const Visit saved = p.visitStore->getVisits()[0];
  ASSERT_EQ(p.eventRecorder->events.ofType(EventType::demographicData).size(), 1u);
  ASSERT_EQ(p.visitEvents().size(), 1u);
  ASSERT_EQ(p.sensors->contexts().size(), 1u);
  EXPECT_EQ(p.sensors->contexts()[0], SensorPullContext(saved.correlationId, saved.visitId, saved.parentCorrelationId));
  EXPECT_EQ(p.location().activity().updating, 1);
  EXPECT_EQ(p.location().activity().finestAccuracy, kLocationAccuracyBest);
  const int stopsAtStart = p.sensors->stops.load();  // a pull first ends whatever ran before

  p.fixAfter(10);
  // A fix 10 s in neither stops the sensors nor completes the pull.
  EXPECT_EQ(p.sensors->stops.load(), stopsAtStart);
  EXPECT_EQ(listener->completions.load(), 0);
  p.fixAfter(289);  // 299 s: not yet past the interval
  EXPECT_EQ(p.sensors->stops.load(), stopsAtStart);

  // The fix at 301 s ends the pull: the sensors stop once, the listener is told once, one flush is
  // counted, and location updating is switched off.
  p.fixAfter(2);  // 301 s
  EXPECT_EQ(p.sensors->stops.load(), stopsAtStart + 1);
  EXPECT_EQ(listener->completions.load(), 1);
  // The flush count is expected to equal the stop count here, one of each since the fixture began.
  EXPECT_EQ(p.eventRecorder->flushesAfterVisit.load(), stopsAtStart + 1);
  EXPECT_EQ(p.location().activity().updating, 0);

  // Nothing is open any more: later fixes end nothing and tell nobody again.
  p.locationManager->didUpdateLocations({fixAt(37.7749, -122.4194, p.now())});
  p.drain();
  EXPECT_EQ(listener->completions.load(), 1);
}

// Both fixes come 400 s after the arrival. The first ends the pull, and the second finds nothing
// open, so the listener is told only once.
TEST(VisitPullTest, FixesQueuedBeforeThePullEndedTellTheListenersOnce) {
  Pulling p;
  auto listener = std::make_shared<CompletionLog>();
  p.strategy->addListener(listener);
  p.arrive();
  p.advance(400);
  // Two fixes in one batch: both are past the interval.
  p.locationManager->didUpdateLocations({fixAt(37.7749, -122.4194, p.now()), fixAt(37.7749, -122.4194, p.now())});
  p.drain();
  EXPECT_EQ(listener->completions.load(), 1);
}

// With collectDepartureData off, the departure is saved and reported with type "Departure", but no
// sensors or location updates start. The listener is told straight away.
TEST(VisitPullTest, ADepartureWithoutDepartureDataRecordsTheVisitStartsNoSensorsAndTellsTheListeners) {
  Pulling p;
  p.configure([](Configuration& c) { c.collectDepartureData = false; });
  auto listener = std::make_shared<CompletionLog>();
  p.strategy->addListener(listener);
  p.depart();
  ASSERT_EQ(p.visitEvents().size(), 1u);
  EXPECT_EQ(p.visitEvents()[0].details.at("type"), PlistValue("Departure"));
  EXPECT_TRUE(p.sensors->contexts().empty());
  EXPECT_EQ(p.location().activity().updating, 0);
  EXPECT_EQ(listener->completions.load(), 1);
  EXPECT_EQ(p.visitStore->getVisits().size(), 1u);
}

// Under the default configuration a departure opens one sensor pull and location updating, just as
// an arrival does.
TEST(VisitPullTest, ADepartureIsPulledLikeAnArrivalWhenDepartureDataIsCollected) {
  Pulling p;
  p.depart();
  EXPECT_EQ(p.sensors->contexts().size(), 1u);
  EXPECT_EQ(p.location().activity().updating, 1);
}

struct AccuracyCase {
  AccuracyAuthorization accuracy;
  bool coarsened;
  const char* permission;
};

class VisitEventAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

// The visit event carries the permission as text, "Approximate" or "Precise", and never a separate
// "precise" key. With no home known, only the full-accuracy position is coarsened.
TEST_P(VisitEventAccuracyTest, OnlyPrecisePositionsAreCoarsenedInTheVisitEvent) {
  const auto c = GetParam();
  Pulling p;  // no home known: every precise position is coarsened
  p.configure(
      [](Configuration& config) { config.approximateLocations = FeatureApproximateLocationsConfigSettings{true}; });
  p.location().setAccuracy(c.accuracy);
  p.arrive(37.7749, -122.4194);
  ASSERT_EQ(p.visitEvents().size(), 1u);
  const auto details = p.visitEvents()[0].details;
  EXPECT_EQ(details.at("location_permission"), PlistValue(c.permission));
  EXPECT_EQ(details.count("precise"), 0u);
  EXPECT_EQ(details.at("obfuscated"), PlistValue(c.coarsened));
  const double latitude = std::stod(*details.at("latitude").asString());
  // 37.77552 is the grid value of 37.7749 from the first test.
  EXPECT_DOUBLE_EQ(latitude, c.coarsened ? 37.77552 : 37.7749);
  // The store keeps the visit as reported.
  EXPECT_EQ(p.visitStore->getVisits()[0].latitude, 37.7749);
}

INSTANTIATE_TEST_SUITE_P(Accuracy, VisitEventAccuracyTest,
                         ::testing::Values(AccuracyCase{AccuracyAuthorization::reducedAccuracy, false, "Approximate"},
                                           AccuracyCase{AccuracyAuthorization::fullAccuracy, true, "Precise"}));

TEST(VisitPullTest, AVisitFarFromAKnownHomeIsReportedAsIs) {
  // The home is far beyond the 300 m range, so the visit keeps its exact text and the flag is
  // false.
  Pulling p(Location(40.7128, -74.0060));
  p.arrive(37.7749, -122.4194);
  ASSERT_EQ(p.visitEvents().size(), 1u);
  EXPECT_EQ(p.visitEvents()[0].details.at("latitude"), PlistValue("37.7749"));
  EXPECT_EQ(p.visitEvents()[0].details.at("obfuscated"), PlistValue(false));
}

// skipNaCheck has three states: false applies the region test, while true and unset both let any
// visit through.
struct RegionPullCase {
  std::optional<bool> skipNaCheck;
  double latitude;
  double longitude;
  bool pulled;
};

class VisitRegionTest : public ::testing::TestWithParam<RegionPullCase> {};

// Outside the United States with the test on, no visit event is recorded, the user flag turns
// false, and the one-day disable mark is set to the current time. Every other case records the
// visit and leaves no mark.
TEST_P(VisitRegionTest, AVisitAbroadMarksTheUserOutsideTheUnitedStatesWhenTheTestApplies) {
  const auto c = GetParam();
  Pulling p;
  p.configure([&](Configuration& config) { config.skipNaCheck = c.skipNaCheck; });
  p.arrive(c.latitude, c.longitude);
  EXPECT_EQ(p.visitEvents().size(), c.pulled ? 1u : 0u);
  auto defaults = platform().defaults;
  EXPECT_EQ(AppFlags::isUserInUs(), c.pulled);
  auto mark = defaults->objectForKey(keys::kOneDayDisableStartMark);
  EXPECT_EQ(mark.has_value(), !c.pulled);
  if (mark) {
    EXPECT_EQ(*mark, PlistValue(p.now()));
  }
}

INSTANTIATE_TEST_SUITE_P(Region, VisitRegionTest,
                         ::testing::Values(RegionPullCase{false, 51.5, -0.1, false},
                                           RegionPullCase{false, 40.0, -120.0, true},
                                           RegionPullCase{true, 51.5, -0.1, true},
                                           RegionPullCase{std::nullopt, 51.5, -0.1, true}));

// A second arrival 30 s in stops the first pull's sensors once and opens a second pull with a
// different context. Location updating stays at one.
TEST(VisitPullTest, ANewVisitEndsTheRunningPullBeforeStartingItsOwn) {
  Pulling p;
  auto listener = std::make_shared<CompletionLog>();
  p.strategy->addListener(listener);
  p.arrive();
  const int stopsAfterFirst = p.sensors->stops.load();
  p.advance(30);
  p.arrive(37.8, -122.3);
  EXPECT_EQ(p.sensors->stops.load(), stopsAfterFirst + 1);
  ASSERT_EQ(p.sensors->contexts().size(), 2u);
  EXPECT_NE(p.sensors->contexts()[0], p.sensors->contexts()[1]);
  EXPECT_EQ(p.location().activity().updating, 1);
  // The new pull's clock started with the new visit.
  p.fixAfter(290);
  EXPECT_EQ(listener->completions.load(), 0);
}

// Fixes can stop during a pull (the receiver resting, the source gone); the
// visit's file must not stay open, holding its events back, until one comes.
TEST(VisitPullTest, APullWithoutFixesEndsOnItsOwnInterval) {
  // With no fixes at all, the pull runs out on its own. At 299 s nothing has happened; at 300 s
  // there is one completion, one stop and one flush, and updating is switched off.
  Pulling p;
  auto listener = std::make_shared<CompletionLog>();
  p.strategy->addListener(listener);
  p.arrive();
  const int stopsAtStart = p.sensors->stops.load();
  const int flushesAtStart = p.eventRecorder->flushesAfterVisit.load();
  p.advance(299);
  p.drain();
  EXPECT_EQ(listener->completions.load(), 0);
  EXPECT_EQ(p.location().activity().updating, 1);

  p.advance(1);  // 300 s: the interval is over
  p.drain();
  EXPECT_EQ(listener->completions.load(), 1);
  EXPECT_EQ(p.sensors->stops.load(), stopsAtStart + 1);
  EXPECT_EQ(p.eventRecorder->flushesAfterVisit.load(), flushesAtStart + 1);
  EXPECT_EQ(p.location().activity().updating, 0);

  // A late fix ends nothing more.
  p.fixAfter(5);
  EXPECT_EQ(listener->completions.load(), 1);
  EXPECT_EQ(p.sensors->stops.load(), stopsAtStart + 1);
}

TEST(VisitPullTest, AnEarlierPullsIntervalDoesNotEndALaterPull) {
  // The first pull's interval would end at 300 s, which is 270 s into the second pull. At 310 s
  // nothing has ended; at 330 s, when 300 s of the second pull have passed, that pull completes. A
  // further 600 s adds no completion.
  Pulling p;
  auto listener = std::make_shared<CompletionLog>();
  p.strategy->addListener(listener);
  p.arrive();
  p.advance(30);
  p.drain();
  p.arrive(37.8, -122.3);
  const int stopsAtSecond = p.sensors->stops.load();
  p.advance(280);  // past the first pull's interval, inside the second's
  p.drain();
  EXPECT_EQ(listener->completions.load(), 0);
  EXPECT_EQ(p.sensors->stops.load(), stopsAtSecond);
  EXPECT_EQ(p.location().activity().updating, 1);
  p.advance(20);  // the second's is over
  p.drain();
  EXPECT_EQ(listener->completions.load(), 1);
  EXPECT_EQ(p.sensors->stops.load(), stopsAtSecond + 1);
  p.advance(600);
  p.drain();
  EXPECT_EQ(listener->completions.load(), 1);
}

TEST(VisitPullTest, StopUnregistersFromTheDetectorAndShutsThePullDown) {
  // After stop(), visit monitoring and updating are both off. A later arrival adds no visit event,
  // so the count stays at the one from before.
  Pulling p;
  p.arrive();
  EXPECT_EQ(p.location().activity().monitoringVisits, 1);
  p.strategy->stop();
  p.drain();
  EXPECT_EQ(p.location().activity().monitoringVisits, 0);
  EXPECT_EQ(p.location().activity().updating, 0);
  p.arrive();
  EXPECT_EQ(p.visitEvents().size(), 1u);
}

// The demographic event carries the record's six fields, whatever the store
// holds: a missing or mistyped field goes out as "" or 0, anything else the
// dictionary holds stays out, and without a stored record the event is empty.
TEST(VisitPullTest, TheDemographicEventCarriesTheRecordsSixFields) {
  // The full record holds exactly the six fields, so it passes through unchanged.
  const PlistDict full{{"gender", "f"},
                       {"age", std::int64_t{33}},
                       {"marital_status", "single"},
                       {"income", std::int64_t{52000}},
                       {"ethnicity", "x"},
                       {"birthYear", std::int64_t{1993}}};
  // sixWith starts from the six defaults, "" for text and 0 for numbers, and overwrites them with
  // the given fields.
  const auto sixWith = [](PlistDict fields) {
    PlistDict out{{"gender", ""},    {"age", std::int64_t{0}},      {"marital_status", ""}, {"income", std::int64_t{0}},
                  {"ethnicity", ""}, {"birthYear", std::int64_t{0}}};
    for (auto& [k, v] : fields) out[k] = v;
    return EventDetails(out);
  };
  struct Case {
    const char* name;
    std::optional<PlistValue> stored;
    EventDetails expected;
  };
  // In the mistyped case, gender as a number, age as text, income as a double and birthYear as a
  // boolean all fall back to their defaults. Only ethnicity, which is text, is kept, and
  // home_address is dropped. A stored value that is not a dictionary, or no stored value, gives
  // empty details.
  const std::vector<Case> cases = {
      {"whole record", PlistValue(full), EventDetails(full)},
      {"partial", PlistValue(PlistDict{{"gender", "f"}, {"age", std::int64_t{33}}}),
       sixWith({{"gender", "f"}, {"age", std::int64_t{33}}})},
      {"mistyped and foreign",
       PlistValue(PlistDict{{"gender", std::int64_t{7}},
                            {"age", "old"},
                            {"income", 3.5},
                            {"birthYear", true},
                            {"ethnicity", "y"},
                            {"home_address", "1 Main St"}}),
       sixWith({{"ethnicity", "y"}})},
      {"not a dictionary", PlistValue("female"), EventDetails{}},
      {"nothing stored", std::nullopt, EventDetails{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh fixture and stores its value under the demographic key before the
    // arrival records the event.
    Pulling p;
    if (c.stored) platform().defaults->setObject(keys::kDemographicData, *c.stored);
    p.arrive();
    auto demographic = p.eventRecorder->events.ofType(EventType::demographicData);
    ASSERT_EQ(demographic.size(), 1u);
    EXPECT_EQ(demographic[0].details, c.expected);
  }
}

}  // namespace

// The host's injected visit goes the way of a platform visit: through the
// detector to the strategy, at the coordinates and times the host gave. One
// without a departure is a visit the user is still at.
struct InjectedVisitCase {
  const char* name;
  // When the optional is set, the visit left that many hours before now.
  std::optional<double> hoursSinceDeparture;  // none: not left yet
  // The name is what gtest prints for a case.
  friend void PrintTo(const InjectedVisitCase& c, std::ostream* os) { *os << c.name; }
};

class TavloTestingVisitTest : public ::testing::TestWithParam<InjectedVisitCase> {};

TEST_P(TavloTestingVisitTest, AnInjectedVisitReachesTheStrategyAsGivenAndKeepsTheUserInTheUnitedStates) {
  const auto c = GetParam();
  // Clearing the shared instance first means the next trigger finds no detector to reach.
  VisitDetector::setInstance(nullptr);
  TavloTesting::triggerVisit(40.7128, -74.006, 15, 1.8e9);  // before any start: nothing, no crash
  Pulling p;
  // The region test applies, as it does under the built-in configuration.
  p.configure([](Configuration& config) { config.skipNaCheck = false; });
  // Setting this fixture's detector as the shared instance routes TavloTesting to it. It is
  // cleared again after the drain.
  VisitDetector::setInstance(p.detector);
  // The arrival is one hour before now. For "Left", the departure is 0.25 h, or 15 minutes, before
  // now.
  const double arrival = unixSeconds(p.now()) - 3600;
  std::optional<double> departure;
  if (c.hoursSinceDeparture) departure = unixSeconds(p.now()) - *c.hoursSinceDeparture * 3600;
  TavloTesting::triggerVisit(40.7128, -74.006, 15, arrival, departure);
  p.drain();
  VisitDetector::setInstance(nullptr);

  const auto saved = p.visitStore->getVisits();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_DOUBLE_EQ(saved[0].latitude, 40.7128);
  EXPECT_DOUBLE_EQ(saved[0].longitude, -74.006);
  EXPECT_DOUBLE_EQ(saved[0].accuracy, 15);
  EXPECT_DOUBLE_EQ(unixSeconds(saved[0].arrivalDate), arrival);
  if (departure) {
    EXPECT_EQ(saved[0].type(), VisitType::departure);
    EXPECT_DOUBLE_EQ(unixSeconds(saved[0].departureDate), *departure);
  } else {
    EXPECT_EQ(saved[0].type(), VisitType::arrival);
  }
  // These coordinates lie in the United States boxes, so the user stays marked as inside and no
  // disable mark is written.
  EXPECT_EQ(platform().defaults->objectForKey(keys::kIsUserInUs), PlistValue(true));
  EXPECT_FALSE(platform().defaults->objectForKey(keys::kOneDayDisableStartMark));
  EXPECT_EQ(Tavlo::start(nullptr, false), 0);
  p.drain();
  Tavlo::stop();
}

// The name generator gives each instance its case name as its suffix, Left or StillThere.
INSTANTIATE_TEST_SUITE_P(Departures, TavloTestingVisitTest,
                         ::testing::Values(InjectedVisitCase{"Left", 0.25},
                                           InjectedVisitCase{"StillThere", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });
