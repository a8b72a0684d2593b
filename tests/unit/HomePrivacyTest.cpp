// The simulator's account of whether home left the device in the clear:
// each written coordinate judged against the home in force then and the
// home the run ends with.
#include <gtest/gtest.h>

#include "HomePrivacy.h"

namespace {

using pelliksim::HomePrivacyTally;
using pelliksim::WrittenPoint;

const murro::IdentifiedPlace kOffice{41.8821, -87.6278, 100};
const murro::IdentifiedPlace kHome{41.9237, -87.7073, 100};

TEST(HomePrivacyTest, AHomeFirstPutAtTheOfficeLeavesTheRealHomeInTheClearAndSaysSo) {
  HomePrivacyTally tally;
  tally.pointWritten({100, kHome.latitude, kHome.longitude, true});           // no home yet: coarsened
  tally.homeIdentified(200, kOffice, "FirstTimeInsert");                      // the wrong place
  tally.pointWritten({300, kOffice.latitude, kOffice.longitude, true});       // near the home in force
  tally.pointWritten({400, kHome.latitude, kHome.longitude + 0.001, false});  // the real home, in the clear
  tally.homeIdentified(500, kHome, "Overwritten");
  tally.pointWritten({600, kHome.latitude, kHome.longitude, true});
  tally.homeIdentified(700, std::nullopt, "Error");  // withdrawn: nothing is near a home in force
  tally.pointWritten({800, kHome.latitude, kHome.longitude, true});

  const murro::FixedTimeZone chicago("America/Chicago", -6 * 3600);
  const auto report = tally.report(kHome, chicago);
  EXPECT_EQ(report["near_home_in_force"], (nlohmann::json{{"coarsened", 2}, {"in_the_clear", 0}}));
  EXPECT_EQ(report["near_final_home"]["before_first_home"], (nlohmann::json{{"coarsened", 1}, {"in_the_clear", 0}}));
  EXPECT_EQ(report["near_final_home"]["after_first_home"], (nlohmann::json{{"coarsened", 2}, {"in_the_clear", 1}}));
  ASSERT_EQ(report["history"].size(), 3u);
  EXPECT_GT(report["history"][0]["metres_from_final_home"].get<double>(), 7000);
  EXPECT_EQ(report["history"][2]["home"], nullptr);
  EXPECT_EQ(report["history"][0]["local_time"], "1969-12-31 18:03:20 -06:00");
}

}  // namespace
