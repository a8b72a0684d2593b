// When a device's fix stream is held and released around a stay: the
// arrival, pulls, timed checks, wake signals and a departure, on a steady
// clock the test moves by hand.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/ReceiverRest.h"

using namespace murro;
using namespace std::chrono_literals;
using Clock = ReceiverRest::Clock;

namespace {

constexpr double kLat = 40.015, kLon = -105.2705;

LocationFix fixAt(double northMetres, double accuracy = 8) {
  LocationFix f;
  f.latitude = kLat + northMetres / 111195.0;
  f.longitude = kLon;
  f.horizontalAccuracy = accuracy;
  return f;
}

PlatformVisit arrivalHere() {
  PlatformVisit v;
  v.latitude = kLat;
  v.longitude = kLon;
  return v;
}

ReceiverRest::Timings timings() {
  ReceiverRest::Timings t;
  t.checkInterval = 300s;
  t.longestCheck = 60s;
  t.arrivalGrace = 10s;
  return t;
}

// A rest that has just seen an arrival at `t0` with no pull asking.
struct Stay {
  Stay() { rest.fixSeen(fixAt(0), true, arrivalHere(), t0); }
  // The change since the last look, as "held: why" or "none".
  std::string change() {
    auto c = rest.takeChange();
    return c ? std::string(c->held ? "taken: " : "released: ") + c->why : "none";
  }
  ReceiverRest rest{timings(), 100};
  Clock::time_point t0 = Clock::time_point{} + 24h;
};

}  // namespace

TEST(ReceiverRestTest, AnArrivalReleasesTheStreamAndTimedChecksTakeItUntilAnAccurateFixAnswers) {
  Stay s;
  EXPECT_TRUE(s.rest.held()) << "the arrival's pull has a moment to ask";
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 10s);
  s.rest.tick(s.t0 + 10s);
  EXPECT_FALSE(s.rest.held());
  EXPECT_EQ(s.change(), "released: arrived");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 310s);

  s.rest.tick(s.t0 + 309s);
  EXPECT_FALSE(s.rest.held()) << "not before its time";
  s.rest.tick(s.t0 + 310s);
  EXPECT_TRUE(s.rest.held());
  EXPECT_EQ(s.change(), "taken: check");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 370s);
  // A coarse fix cannot tell staying from leaving; a sharp one inside can.
  s.rest.fixSeen(fixAt(20, 150), true, std::nullopt, s.t0 + 315s);
  EXPECT_TRUE(s.rest.held());
  s.rest.fixSeen(fixAt(20, 30), true, std::nullopt, s.t0 + 316s);
  EXPECT_FALSE(s.rest.held());
  EXPECT_EQ(s.change(), "released: still within 100 m");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 616s);

  // A check that finds no sharp fix gives up after its longest wait.
  s.rest.tick(s.t0 + 616s);
  EXPECT_EQ(s.change(), "taken: check");
  s.rest.tick(s.t0 + 675s);
  EXPECT_TRUE(s.rest.held());
  s.rest.tick(s.t0 + 676s);
  EXPECT_FALSE(s.rest.held());
  EXPECT_EQ(s.change(), "released: no fix within 100 m in 60 s");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 976s);
}

TEST(ReceiverRestTest, APullHoldsTheStreamFromItsStartToItsEnd) {
  Stay s;
  s.rest.updatingChanged(true, s.t0 + 1s);
  s.rest.tick(s.t0 + 30s);
  EXPECT_TRUE(s.rest.held()) << "the arrival's pull runs past the grace";
  EXPECT_EQ(s.change(), "none");
  s.rest.updatingChanged(false, s.t0 + 120s);
  EXPECT_FALSE(s.rest.held());
  EXPECT_EQ(s.change(), "released: arrived");

  s.rest.updatingChanged(true, s.t0 + 200s);
  EXPECT_TRUE(s.rest.held());
  EXPECT_EQ(s.change(), "taken: pull");
  EXPECT_FALSE(s.rest.nextDeadline()) << "no check while a pull holds it";
  s.rest.tick(s.t0 + 1000s);
  EXPECT_TRUE(s.rest.held());
  s.rest.updatingChanged(false, s.t0 + 1001s);
  EXPECT_EQ(s.change(), "released: pull ended");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 1301s);
}

TEST(ReceiverRestTest, AFixOutsideKeepsTheStreamUntilTheDetectorDecides) {
  struct Case {
    const char* name;
    double nextNorth;  // the fix after the first one outside
    bool visitOpen;    // what the detector says after it
    bool held;
    bool deadline;  // a check still to come
  };
  const Case cases[] = {
      {"the departure confirmed: moving, held for good", 400, false, true, false},
      {"a stray fix: back inside, released again", 10, true, false, true},
      {"still outside, not yet confirmed", 300, true, true, false},
  };
  for (const auto& c : cases) {
    Stay s;
    s.rest.tick(s.t0 + 10s);
    s.rest.tick(s.t0 + 310s);
    ASSERT_EQ(s.change(), "taken: check") << c.name;
    s.rest.fixSeen(fixAt(250), true, std::nullopt, s.t0 + 320s);
    EXPECT_TRUE(s.rest.held()) << c.name;
    s.rest.tick(s.t0 + 400s);
    EXPECT_TRUE(s.rest.held()) << c.name << ": a check answered outside does not time out";
    s.rest.fixSeen(fixAt(c.nextNorth), c.visitOpen, std::nullopt, s.t0 + 401s);
    EXPECT_EQ(s.rest.held(), c.held) << c.name;
    EXPECT_EQ(s.rest.nextDeadline().has_value(), c.deadline) << c.name;
  }
}

TEST(ReceiverRestTest, AWakeSignalStartsACheckOnlyWhileResting) {
  Stay s;
  s.rest.wake("Wi-Fi access points changed", s.t0 + 1s);
  EXPECT_EQ(s.change(), "none") << "held anyway";
  s.rest.tick(s.t0 + 10s);
  EXPECT_EQ(s.change(), "released: arrived");
  s.rest.wake("Wi-Fi access points changed", s.t0 + 100s);
  EXPECT_TRUE(s.rest.held());
  EXPECT_EQ(s.change(), "taken: wake: Wi-Fi access points changed");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 160s);
  s.rest.fixSeen(fixAt(5), true, std::nullopt, s.t0 + 104s);
  EXPECT_EQ(s.change(), "released: still within 100 m");
  EXPECT_EQ(s.rest.nextDeadline(), s.t0 + 404s) << "the next timed check counts from the release";

  ReceiverRest moving(timings(), 100);
  moving.wake("Wi-Fi access points changed", s.t0);
  EXPECT_TRUE(moving.held());
  EXPECT_FALSE(moving.takeChange());
  EXPECT_FALSE(moving.nextDeadline());
}
