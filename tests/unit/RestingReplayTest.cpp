// The simulator's resting receiver: which fixes it lets through, and what it
// costs the visits, on a stay laid out by hand.
#include "RestingReplay.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelliksim {
namespace {

using murro::Date;
using murro::LocationFix;

const Date kT0 = murro::dateFromUnixSeconds(1799056800);

LocationFix fixAt(int seconds, double northMetres = 0, double accuracy = 8) {
  LocationFix fix;
  fix.latitude = 41.9237 + northMetres / 111195.0;
  fix.longitude = -87.7073;
  fix.horizontalAccuracy = accuracy;
  fix.timestamp = kT0 + std::chrono::seconds(seconds);
  return fix;
}

TEST(RestingReplayTest, ChecksEveryFewMinutesAndFollowsTheFixesOutUntilTheDeparture) {
  // A fix every 40 s: at the place until 2000 s (two at a check with an
  // accuracy too poor to judge by), then walking away 5 m/s.
  std::vector<LocationFix> fixes;
  for (int t = 0; t <= 2400; t += 40) {
    const bool poor = t == 1240 || t == 1280;
    fixes.push_back(t < 2000 ? fixAt(t, (t / 40) % 3 * 5, poor ? 500 : 8) : fixAt(t, (t - 1960) * 5.0));
  }
  RestingReplay resting(std::chrono::minutes(5), {});
  murro::StayPointDetector everyFix;
  std::vector<murro::DetectedVisit> rested, continuous;
  for (const auto& f : fixes) {
    for (const auto& v : resting.addFix(f)) rested.push_back(v);
    for (const auto& v : everyFix.addFix(f)) continuous.push_back(v);
  }
  ASSERT_EQ(continuous.size(), 2u);
  ASSERT_EQ(rested.size(), 2u);
  // The arrival is the same; the departure is seen at the first check after
  // leaving (2120 s) rather than at the first fix outside (2000 s).
  EXPECT_EQ(rested[0].visit.arrivalDate, continuous[0].visit.arrivalDate);
  EXPECT_EQ(rested[0].deliverAt, kT0 + std::chrono::seconds(320));
  EXPECT_EQ(continuous[1].visit.departureDate, kT0 + std::chrono::seconds(2000));
  EXPECT_EQ(rested[1].visit.departureDate, kT0 + std::chrono::seconds(2120));
  EXPECT_EQ(rested[1].deliverAt, kT0 + std::chrono::seconds(2200));
  // Held: checks at 620, 920, 1220 (no usable fix: its whole minute), 1520,
  // 1820 (20 + 0 + 60 + 0 + 20 s), then from the check at 2120 to the
  // departure (80 s); of a stay from 320 s to 2200 s.
  EXPECT_EQ(resting.heldTime(), std::chrono::seconds(180));
  EXPECT_EQ(resting.stayTime(), std::chrono::seconds(1880));
  // 9 fixes before the arrival, 1 + 1 + 2 + 1 + 1 at the checks, 3 leaving,
  // then every fix again.
  EXPECT_EQ(resting.fixesDelivered(), 9u + 6 + 3 + 5);
}

TEST(RestingReplayTest, AStrayRunOutsideAtACheckLetsTheReceiverRestAgain) {
  std::vector<LocationFix> fixes;
  for (int t = 0; t <= 3000; t += 40) fixes.push_back(fixAt(t, t == 640 || t == 680 ? 400 : 0));
  RestingReplay resting(std::chrono::minutes(5), {});
  std::vector<murro::DetectedVisit> rested;
  for (const auto& f : fixes)
    for (const auto& v : resting.addFix(f)) rested.push_back(v);
  ASSERT_EQ(rested.size(), 1u);  // the arrival only
  // The check at 620 s found a fix outside at 640 s and followed until the
  // fix inside at 720 s (100 s); the checks from 1020 s on, every 300 s, each
  // found a fix 20 s or 0 s after it.
  EXPECT_EQ(resting.heldTime(), std::chrono::seconds(100 + 20 + 0 + 20 + 0 + 20 + 0 + 20));
}

}  // namespace
}  // namespace pelliksim
