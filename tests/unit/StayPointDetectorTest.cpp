// The stay-point detector against stays, stops and jitter laid out by hand.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace murro
