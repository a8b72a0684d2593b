// The stay-point detector against stays, stops and jitter laid out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/ScriptedLocationService.h"
#include "platform/StayPointDetector.h"
#include "platform/sim/Trace.h"

namespace murro {
namespace {

constexpr double kStayLat = 41.9237, kStayLon = -87.7073;
const Date kT0 = dateFromUnixSeconds(1799056800);

// A fix `north` and `east` metres from the place, `seconds` after kT0.
LocationFix fixAt(double seconds, double north = 0, double east = 0) {
  LocationFix fix;
  fix.latitude = kStayLat + north / 111195.0;
  fix.longitude = kStayLon + east / (111195.0 * std::cos(kStayLat * M_PI / 180));
  fix.horizontalAccuracy = 8;
  fix.timestamp = kT0 + std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
  return fix;
}

std::vector<DetectedVisit> feed(StayPointDetector& detector, const std::vector<LocationFix>& fixes) {
  std::vector<DetectedVisit> all;
  for (const auto& f : fixes) {
    auto found = detector.addFix(f);
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

TEST(StayPointDetectorTest, ArrivesOnceTheDeviceHasStayedTheMinimumTime) {
  StayPointDetector detector;  // 100 m, 5 minutes
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 10; ++i) fixes.push_back(fixAt(i * 60));
  auto visits = feed(detector, fixes);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].deliverAt, kT0 + std::chrono::minutes(5));
  EXPECT_EQ(visits[0].visit.arrivalDate, kT0);
  EXPECT_EQ(visits[0].visit.departureDate, distantFutureDate());
  EXPECT_NEAR(visits[0].visit.latitude, kStayLat, 1e-9);
  EXPECT_NEAR(visits[0].visit.longitude, kStayLon, 1e-9);
}

TEST(StayPointDetectorTest, AShortStopIsNoVisit) {
  StayPointDetector detector;
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 4; ++i) fixes.push_back(fixAt(i * 60));                 // four minutes still
  for (int i = 1; i <= 6; ++i) fixes.push_back(fixAt(240 + i * 20, i * 200));  // then driving off
  EXPECT_TRUE(feed(detector, fixes).empty());
}

TEST(StayPointDetectorTest, LeavingGivesTheDepartureWithBothDates) {
  StayPointDetector detector;
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 20; ++i) fixes.push_back(fixAt(i * 60));
  for (int i = 1; i <= 3; ++i) fixes.push_back(fixAt(1200 + i * 30, i * 300));
  auto visits = feed(detector, fixes);
  ASSERT_EQ(visits.size(), 2u);
  const auto& departure = visits[1];
  EXPECT_EQ(departure.visit.arrivalDate, kT0);
  EXPECT_EQ(departure.visit.departureDate, kT0 + std::chrono::seconds(1230));  // the first fix outside
  EXPECT_EQ(departure.deliverAt, kT0 + std::chrono::seconds(1290));            // confirmed by the third
  EXPECT_FALSE(detector.arrived());
}

TEST(StayPointDetectorTest, JitterInsideTheRadiusAndStrayFixesDoNotSplitAStay) {
  StayPointDetector detector;
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 120; ++i) {
    // Up to 85 m off in every direction, and two stray fixes 400 m away in a row.
    const double north = 60 * std::sin(i * 1.7), east = 60 * std::cos(i * 2.3);
    fixes.push_back(i == 50 || i == 51 ? fixAt(i * 60, 400, 0) : fixAt(i * 60, north, east));
  }
  auto visits = feed(detector, fixes);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].visit.departureDate, distantFutureDate());
  EXPECT_TRUE(detector.arrived());
}

TEST(StayPointDetectorTest, ThresholdsAreSettable) {
  StayPointDetector strict({50.0, std::chrono::minutes(10)});
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 8; ++i) fixes.push_back(fixAt(i * 60, (i % 2) * 30));
  EXPECT_TRUE(feed(strict, fixes).empty());  // eight minutes: not yet a stay
  fixes.clear();
  for (int i = 9; i <= 12; ++i) fixes.push_back(fixAt(i * 60, 80));  // 80 m off: outside 50 m
  EXPECT_TRUE(feed(strict, fixes).empty());
}

TEST(StayPointDetectorTest, InvalidFixesAreIgnored) {
  StayPointDetector detector;
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 10; ++i) {
    auto f = i % 3 == 1 ? fixAt(i * 60, 5000) : fixAt(i * 60);
    if (i % 3 == 1) f.horizontalAccuracy = -1;
    fixes.push_back(f);
  }
  EXPECT_EQ(feed(detector, fixes).size(), 1u);
}

TEST(StayPointDetectorTest, DetectedVisitsFollowTheFixThatSettledThem) {
  Trace trace;
  for (int i = 0; i <= 20; ++i) trace.samples.push_back({fixAt(i * 60).timestamp, fixAt(i * 60)});
  for (int i = 1; i <= 3; ++i) trace.samples.push_back({fixAt(1200 + i * 30).timestamp, fixAt(1200 + i * 30, i * 300)});
  EXPECT_EQ(addDetectedVisits(trace, {}), 2u);
  ASSERT_EQ(trace.samples.size(), 26u);
  EXPECT_TRUE(std::holds_alternative<LocationFix>(trace.samples[5].what));
  EXPECT_TRUE(std::holds_alternative<PlatformVisit>(trace.samples[6].what));
  EXPECT_EQ(trace.samples[6].time, kT0 + std::chrono::minutes(5));
  EXPECT_TRUE(std::holds_alternative<PlatformVisit>(trace.samples.back().what));
  for (std::size_t i = 1; i < trace.samples.size(); ++i) EXPECT_LE(trace.samples[i - 1].time, trace.samples[i].time);
}

// A walk towards the place from `fromMetres` north, one fix every `stepSeconds`
// `stepMetres` nearer, starting at `start`; the last fix lies `stepMetres` short.
std::vector<LocationFix> walkIn(double start, double fromMetres, double stepMetres, double stepSeconds) {
  std::vector<LocationFix> fixes;
  for (double d = fromMetres, t = start; d > 0.5; d -= stepMetres, t += stepSeconds) fixes.push_back(fixAt(t, d));
  return fixes;
}

std::vector<LocationFix> operator+(std::vector<LocationFix> a, const std::vector<LocationFix>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gaps in the fixes are normal once the receiver rests during a stay.
struct GapCase {
  const char* name;
  std::vector<LocationFix> fixes;
  std::size_t arrivals;
  std::size_t departures;
  double arrivalNotBefore;  // seconds after kT0, for the first arrival
  double arrivalNotAfter;
  double deliveredAt;  // of the first arrival, -1 for none
  double departureAt;  // of the first departure, -1 for none
};

class StayPointGapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(StayPointGapTest, AGapBetweenFixesInsideTheRadiusIsTimeSpentThere) {
  const GapCase& c = GetParam();
  StayPointDetector detector;
  std::size_t arrivals = 0, departures = 0;
  std::optional<DetectedVisit> firstArrival, firstDeparture;
  for (const auto& v : feed(detector, c.fixes)) {
    const bool arrival = v.visit.departureDate == distantFutureDate();
    ++(arrival ? arrivals : departures);
    auto& first = arrival ? firstArrival : firstDeparture;
    if (!first) first = v;
  }
  EXPECT_EQ(arrivals, c.arrivals) << c.name;
  EXPECT_EQ(departures, c.departures) << c.name;
  const auto at = [](double s) { return kT0 + std::chrono::microseconds(static_cast<std::int64_t>(s * 1e6)); };
  if (firstArrival) {
    EXPECT_GE(firstArrival->visit.arrivalDate, at(c.arrivalNotBefore)) << c.name;
    EXPECT_LE(firstArrival->visit.arrivalDate, at(c.arrivalNotAfter)) << c.name;
    EXPECT_EQ(firstArrival->deliverAt, at(c.deliveredAt)) << c.name;
  }
  if (firstDeparture) {
    EXPECT_EQ(firstDeparture->visit.departureDate, at(c.departureAt)) << c.name;
    EXPECT_EQ(firstDeparture->visit.arrivalDate, firstArrival->visit.arrivalDate) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, StayPointGapTest,
    ::testing::Values(
        // Two fixes, 39 minutes of nothing, then the same place 29 m off.
        GapCase{
            "gap at the place", {fixAt(0), fixAt(60, 10), fixAt(2400, -29), fixAt(2460, -25)}, 1, 0, 0, 0, 2400, -1},
        // The same after a walk in with a fix every 20 m: the walk must not
        // drag the centre so far that the fix after the gap seems elsewhere,
        // and the stay starts where the walk ended (the fixes within the radius
        // of the place are indistinguishable from it), not where it began.
        GapCase{"gap after a walk in",
                walkIn(0, 200, 20, 20) + std::vector<LocationFix>{fixAt(200), fixAt(220, 3), fixAt(2560, -29),
                                                                  fixAt(2580, -27), fixAt(2600, -30)},
                1, 0, 100, 200, 2560, -1},
        // The other side of the gap is another place: no stay at either.
        GapCase{"gap between two places",
                {fixAt(0), fixAt(60, 10), fixAt(2400, 500), fixAt(2460, 505), fixAt(2520, 498), fixAt(2580, 502)},
                0,
                0,
                0,
                0,
                -1,
                -1},
        // A long gap within a stay neither ends it nor starts another.
        GapCase{"gap within a stay",
                {fixAt(0), fixAt(120, 5), fixAt(240, -5), fixAt(360, 8), fixAt(7560, 20), fixAt(7620, 15)},
                1,
                0,
                0,
                0,
                360,
                -1},
        // After a gap the device is gone: the departure is dated at the first
        // fix seen outside, and confirmed a minute later.
        GapCase{"gap then gone",
                {fixAt(0), fixAt(120, 5), fixAt(240, -5), fixAt(360, 8), fixAt(7560, 900), fixAt(7590, 1300),
                 fixAt(7620, 1700)},
                1,
                1,
                0,
                0,
                360,
                7560}));

TEST(StayPointDetectorTest, TheStayStartsWhereTheWalkEndedNotWhereItBegan) {
  StayPointDetector detector;
  // A walk of 400 m with a fix every 20 m, then ten minutes still with jitter.
  auto fixes = walkIn(0, 400, 20, 20);
  for (int i = 0; i <= 20; ++i) fixes.push_back(fixAt(400 + i * 30, 15 * std::sin(i * 1.3), 15 * std::cos(i * 0.7)));
  auto visits = feed(detector, fixes);
  ASSERT_EQ(visits.size(), 1u);
  // The last 100 m of the walk lie within the radius: 300 s at the earliest.
  EXPECT_GE(visits[0].visit.arrivalDate, kT0 + std::chrono::seconds(300));
  EXPECT_LE(visits[0].visit.arrivalDate, kT0 + std::chrono::seconds(400));
  EXPECT_LT(roughDistanceMetres(visits[0].visit.latitude, visits[0].visit.longitude, kStayLat, kStayLon), 40);
}

// A receiver in an urban canyon jumps between the place and a reflection.
struct FlapCase {
  const char* name;
  double jumpSeconds;  // how long each jump to the other place lasts
  std::size_t visits;
};

class StayPointFlapTest : public ::testing::TestWithParam<FlapCase> {};

TEST_P(StayPointFlapTest, ADepartureNeedsTheFixesOutsideToHoldForAMinute) {
  const FlapCase& c = GetParam();
  StayPointDetector detector;
  std::vector<LocationFix> fixes;
  // Settled at the place for ten minutes, then an hour of 90 s at the place
  // and a jump 300 m off, with a fix every 10 s.
  for (double t = -600; t < 0; t += 10) fixes.push_back(fixAt(t));
  for (double cycle = 0; cycle < 3600; cycle += 90 + c.jumpSeconds + 10) {
    for (double t = 0; t < 90; t += 10) fixes.push_back(fixAt(cycle + t, (static_cast<int>(t) % 20) - 10));
    for (double t = 0; t <= c.jumpSeconds; t += 10) fixes.push_back(fixAt(cycle + 90 + t, 300));
  }
  EXPECT_EQ(feed(detector, fixes).size(), c.visits) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Canyon, StayPointFlapTest,
                         ::testing::Values(FlapCase{"jumps of 30 s", 30, 1},  // one arrival, never a departure
                                           FlapCase{"jumps of 50 s", 50, 1},
                                           // Away a minute: a departure each time (no stay at either
                                           // place lasts the minimum again), so two visits.
                                           FlapCase{"jumps of 60 s", 60, 2}));

// Accuracies and positions from a receiver can be absurd; the visit's numbers never are.
struct AbsurdCase {
  const char* name;
  double latitude, longitude, accuracy;  // of every other fix
  double visitAccuracyAtLeast, visitAccuracyAtMost;
};

class StayPointAbsurdTest : public ::testing::TestWithParam<AbsurdCase> {};

TEST_P(StayPointAbsurdTest, AVisitCarriesOnlyFiniteNumbers) {
  const AbsurdCase& c = GetParam();
  StayPointDetector detector;
  std::vector<LocationFix> fixes;
  for (int i = 0; i <= 30; ++i) {
    LocationFix f = fixAt(i * 60);
    if (i % 2) {
      f.latitude = std::isnan(c.latitude) || std::isinf(c.latitude) || c.latitude != 0 ? c.latitude : f.latitude;
      f.longitude = c.longitude != 0 ? c.longitude : f.longitude;
      f.horizontalAccuracy = c.accuracy;
    }
    fixes.push_back(f);
  }
  for (int i = 1; i <= 6; ++i) fixes.push_back(fixAt(1800 + i * 30, i * 300));
  const auto visits = feed(detector, fixes);
  ASSERT_EQ(visits.size(), 2u) << c.name;
  for (const auto& v : visits) {
    EXPECT_TRUE(std::isfinite(v.visit.latitude) && std::isfinite(v.visit.longitude)) << c.name;
    EXPECT_NEAR(v.visit.latitude, kStayLat, 1e-6) << c.name;
    EXPECT_NEAR(v.visit.longitude, kStayLon, 1e-6) << c.name;
    EXPECT_TRUE(std::isfinite(v.visit.horizontalAccuracy)) << c.name;
    EXPECT_GE(v.visit.horizontalAccuracy, c.visitAccuracyAtLeast) << c.name;
    EXPECT_LE(v.visit.horizontalAccuracy, c.visitAccuracyAtMost) << c.name;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Absurd, StayPointAbsurdTest,
    ::testing::Values(
        // Half the fixes at 1e308 m: the mean is about half that, not infinity.
        AbsurdCase{"huge accuracy", 0, 0, 1e308, 4e307, 6e307}, AbsurdCase{"infinite accuracy", 0, 0, kInf, 8, 8},
        AbsurdCase{"accuracy not a number", 0, 0, kNaN, 8, 8}, AbsurdCase{"latitude not a number", kNaN, 0, 8, 8, 8},
        AbsurdCase{"latitude infinite", kInf, 0, 8, 8, 8}, AbsurdCase{"latitude off the globe", 91, 0, 8, 8, 8},
        AbsurdCase{"longitude off the globe", 0, 181, 8, 8, 8}));

}  // namespace
}  // namespace murro
