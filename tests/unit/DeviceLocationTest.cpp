// The location service of a Linux device: what gpsd's report lines decode
// to, which fixes are refused and why, visits found on the fixes' own
// times, a flood thinned, and the source's answers turned into
// authorization.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/DateText.h"
#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GpsdFeed.h"
#include "platform/sim/SimDispatch.h"

using namespace murro;

namespace {

using std::chrono::seconds;

// Parses a UTC "YYYY-MM-DDTHH:MM:SS" text into a Date. strptime fills a zeroed tm, and timegm
// reads it as UTC, so the host's time zone never shifts the result. A fraction or a zone suffix is
// not read, and neither is anything else after the seconds.
Date atIso(const std::string& isoUtc) {
  std::tm tm{};
  ::strptime(isoUtc.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  return Date(seconds(::timegm(&tm)));
}

// Hears everything a manager's delegate would.
struct Heard final : ILocationManagerDelegate {
  void didChangeAuthorization(LocationAuthorizationStatus status) override {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(status);
  }
  // A batch of several fixes shows up as consecutive entries, in batch order.
  void didUpdateLocations(const std::vector<LocationFix>& f) override {
    std::lock_guard<std::mutex> lock(mutex);
    fixes.insert(fixes.end(), f.begin(), f.end());
  }
  void didFailWithError(const LocationError& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(e.code);
  }
  void didVisit(const PlatformVisit& v) override {
    std::lock_guard<std::mutex> lock(mutex);
    visits.push_back(v);
  }
  std::mutex mutex;
  std::vector<LocationAuthorizationStatus> statuses;
  std::vector<LocationFix> fixes;
  std::vector<int> errors;
  std::vector<PlatformVisit> visits;
};

// Builds a service and one manager from it, with a Heard delegate. Both location updates and visit
// monitoring are started before any test step. The feed chooser always returns a default
// ChosenFeed, and the tests drive the service by calling handleFix and handleStatus directly.
struct Device {
  Device() {
    manager->setDelegate(heard);
    manager->startUpdatingLocation();
    manager->startMonitoringVisits();
  }
  // Real time passing: the wall clock and the monotonic one alike.
  void wait(std::chrono::microseconds d) {
    // Moves the sim wall clock and the shared monotonic tick forward by the same amount. Tests
    // that need the two to disagree set the clock alone.
    clock->set(clock->now() + d);
    *tick += d;
  }
  // The wall clock starts at a fixed UTC instant, so every "now" a test reads from it, and every
  // fix time derived from it, is deterministic.
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(atIso("2026-12-14T12:00:00"));
  // The service reads steady time only through the lambda that dereferences this shared tick, so
  // advancing *tick is what the service sees as real time passing. It starts 1000 hours past the
  // steady epoch.
  std::shared_ptr<std::chrono::steady_clock::time_point> tick =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  // Member order matters here. clock and tick are declared above service, so both exist when the
  // service is built, and the lambda captures a live shared_ptr to the tick.
  std::shared_ptr<DeviceLocationService> service = std::make_shared<DeviceLocationService>(
      clock, [](const LocationSourceSettings&) { return ChosenFeed{}; }, [tick = tick] { return *tick; });
  // This manager is made before heard exists. The delegate is attached in the constructor body,
  // which runs once every member is initialised.
  std::shared_ptr<IPlatformLocationManager> manager = service->makeManager();
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

// Sets only position, horizontal accuracy (8 m unless given) and time. Every other field keeps the
// LocationFix default, which later tests rely on.
LocationFix fix(double lat, double lon, Date time, double accuracy = 8) {
  LocationFix f;
  f.latitude = lat;
  f.longitude = lon;
  f.horizontalAccuracy = accuracy;
  f.timestamp = time;
  return f;
}

// About `metres` north of (lat, lon).
double north(double lat, double metres) { return lat + metres / 111195.0; }

}  // namespace

// Checks which gpsd TPV field feeds each LocationFix field, and that a report's own time, down to
// milliseconds, becomes the fix timestamp.
TEST(GpsdLineTest, TpvReportsBecomeFixesWithTheirOwnTime) {
  const GpsdLine full = readGpsdLine(
      R"({"class":"TPV","device":"/dev/pts/1","mode":3,"time":"2026-03-15T12:00:02.250Z","ept":0.005,)"
      R"("lat":40.71282,"lon":-74.00598,"altHAE":-23.7,"altMSL":10.5,"alt":10.5,"epx":10.617,"epy":10.577,)"
      R"("epv":34.5,"track":45.0,"speed":1.286,"climb":0.0,"eph":17.1,"sep":34.2})");
  ASSERT_EQ(full.kind, GpsdLine::Kind::fix);
  EXPECT_DOUBLE_EQ(full.fix.latitude, 40.71282);
  EXPECT_DOUBLE_EQ(full.fix.longitude, -74.00598);
  EXPECT_DOUBLE_EQ(full.fix.altitude, 10.5) << "above mean sea level, as a phone reports it";
  // The horizontal accuracy comes from eph (17.1), not from epx or epy. The vertical accuracy
  // comes from epv.
  EXPECT_DOUBLE_EQ(full.fix.horizontalAccuracy, 17.1);
  EXPECT_DOUBLE_EQ(full.fix.verticalAccuracy, 34.5);
  EXPECT_DOUBLE_EQ(full.fix.course, 45.0);
  EXPECT_DOUBLE_EQ(full.fix.speed, 1.286);
  EXPECT_EQ(full.fix.timestamp, atIso("2026-03-15T12:00:02") + std::chrono::milliseconds(250));

  // An RMC-only receiver: no error estimate, no altitude, no speed.
  const GpsdLine bare =
      readGpsdLine(R"({"class":"TPV","mode":2,"time":"2019-06-01T08:30:00.000Z","lat":-33.9,"lon":151.2})");
  ASSERT_EQ(bare.kind, GpsdLine::Kind::fix);
  // With no eph field, the horizontal accuracy falls back to kGpsdUnknownAccuracyMetres. The other
  // missing values become -1 for unknown, and the altitude becomes 0.
  EXPECT_EQ(bare.fix.horizontalAccuracy, kGpsdUnknownAccuracyMetres);
  EXPECT_EQ(bare.fix.altitude, 0);
  EXPECT_EQ(bare.fix.verticalAccuracy, -1);
  EXPECT_EQ(bare.fix.speed, -1);
  EXPECT_EQ(bare.fix.course, -1);
  EXPECT_EQ(bare.fix.timestamp, atIso("2019-06-01T08:30:00"));

  struct Case {
    const char* name;
    std::string line;
    GpsdLine::Kind kind;
  };
  // Three outcomes are kept apart. noFix is a TPV that parses but has no usable fix: mode 0 or 1,
  // no time, or a coordinate given as text. other is a well-formed report of another class.
  // malformed is anything that is not one complete, bounded JSON object.
  const Case cases[] = {
      {"no fix yet", R"({"class":"TPV","device":"/dev/pts/1","mode":1})", GpsdLine::Kind::noFix},
      {"mode unseen", R"({"class":"TPV","mode":0,"lat":1,"lon":2,"time":"2026-01-01T00:00:00Z"})",
       GpsdLine::Kind::noFix},
      {"a fix without time", R"({"class":"TPV","mode":3,"lat":40.7,"lon":-74.0})", GpsdLine::Kind::noFix},
      {"a text for a number", R"({"class":"TPV","mode":3,"time":"2026-01-01T00:00:00Z","lat":"x","lon":-74})",
       GpsdLine::Kind::noFix},
      {"a sky view", R"({"class":"SKY","device":"/dev/pts/1","satellites":[]})", GpsdLine::Kind::other},
      {"the version", R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})",
       GpsdLine::Kind::other},
      {"garbage", "garbage{", GpsdLine::Kind::malformed},
      {"cut short", R"({"class":"TPV","mode":3,"time":"2026-01-01T00:00:00Z","lat":40.7,"lo)",
       GpsdLine::Kind::malformed},
      {"empty", "", GpsdLine::Kind::malformed},
      // libgps's parser never returns from this one.
      {"a text left open",
       R"({"class":"TPV","mode":2,"time":"2026-0M-SM-SM-SM-SM-SM-SM-SM-S00,"eph":-3{"class":"TPV","mode":33-15T12:00:03Z","lat":40.71283,"lon":-74.00598})",
       GpsdLine::Kind::malformed},
      {"nested past any report", R"({"class":"TPV","x":)" + std::string(100, '[') + std::string(100, ']') + "}",
       GpsdLine::Kind::malformed},
      {"past the longest line", "{\"class\":\"TPV\"," + std::string(kGpsdMaxLineBytes, ' ') + "}",
       GpsdLine::Kind::malformed},
  };
  // The case name is printed with each failure, so a wrong kind points at its case.
  for (const Case& c : cases) EXPECT_EQ(readGpsdLine(c.line).kind, c.kind) << c.name;

  // A receiver's absurd time still decodes; the device service judges it.
  const GpsdLine far = readGpsdLine(R"({"class":"TPV","mode":3,"time":"9999-12-31T23:59:59Z","lat":40.7,"lon":-74.0})");
  ASSERT_EQ(far.kind, GpsdLine::Kind::fix);
  EXPECT_GT(far.fix.timestamp, atIso("2100-01-01T00:00:00"));
}

// A missing port becomes 2947. An IPv6 host must be bracketed: the bare form is refused. Ports 0
// and 65536, an empty host or port, a space and trailing non-digits are all refused.
TEST(GpsdLineTest, AddressesAreHostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::string> read;  // as text(), none for refused
  };
  const Case cases[] = {
      {"localhost:2947", "localhost:2947"},
      {"gps.local", "gps.local:2947"},
      {"127.0.0.1:40000", "127.0.0.1:40000"},
      {"[::1]:2947", "[::1]:2947"},
      {"[::1]", "[::1]:2947"},
      {"::1", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {":2947", std::nullopt},
      {"", std::nullopt},
      {"a b:1", std::nullopt},
      {"host:12x", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = GpsdAddress::parse(c.text);
    // Maps a refusal to nullopt and an accepted address to its text(), so one comparison covers
    // both kinds of case.
    EXPECT_EQ(parsed ? std::optional<std::string>(parsed->text()) : std::nullopt, c.read) << c.text;
  }
}

// Each case is refused under a named reason, and refusals are counted per reason text in
// counts().refused. None of the refused fixes reaches the delegate.
TEST(DeviceLocationTest, ImplausibleFixesAreRefusedByReasonAndReachNobody) {
  Device d;
  const Date now = d.clock->now();
  // This accepted fix, 10 s old, is the baseline. The last two cases (20 s and 10 s old) are then
  // refused for their order against it, not against the clock.
  d.service->handleFix(fix(40.7, -74.0, now - seconds(10)));
  ASSERT_EQ(d.heard->fixes.size(), 1u);
  struct Case {
    LocationFix fix;
    std::string reason;
  };
  // NaN and infinity fall under the same reason. So do a negative accuracy and a NaN accuracy.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {fix(nan, -74.0, now), "a coordinate is not a number"},
      {fix(40.7, std::numeric_limits<double>::infinity(), now), "a coordinate is not a number"},
      {fix(91, -74.0, now), "a coordinate is out of range"},
      {fix(40.7, -180.5, now), "a coordinate is out of range"},
      {fix(0, 0, now), "it lies at (0, 0), a receiver's placeholder"},
      {fix(40.7, -74.0, now, -1), "it has no usable accuracy"},
      {fix(40.7, -74.0, now, nan), "it has no usable accuracy"},
      {fix(40.7, -74.0, atIso("1979-12-31T23:59:59")), "it is dated before 1980"},
      {fix(40.7, -74.0, now + std::chrono::hours(25)), "it is dated more than a day ahead of the device clock"},
      {fix(40.7, -74.0, atIso("2036-08-16T12:00:00")), "it is dated more than a day ahead of the device clock"},
      // Past what the system clock's nanoseconds hold.
      {fix(40.7, -74.0, atIso("9999-12-31T23:59:59")), "it is dated more than a day ahead of the device clock"},
      {fix(40.7, -74.0, now - seconds(20)), "it is older than the fix before it"},
      {fix(40.7, -74.0, now - seconds(10)), "the same time as the fix before it"},
  };
  // Expected counts are tallied from the reasons, e.g. the "more than a day ahead" reason is
  // expected three times and "not a number" twice.
  for (const Case& c : cases) d.service->handleFix(c.fix);
  EXPECT_EQ(d.heard->fixes.size(), 1u) << "a refused fix reached a manager";
  const auto counts = d.service->counts();
  EXPECT_EQ(counts.accepted, 1u);
  std::map<std::string, std::uint64_t> expected;
  for (const Case& c : cases) ++expected[c.reason];
  EXPECT_EQ(counts.refused, expected);

  // What is merely implausible becomes unknown, and the fix is kept.
  LocationFix odd = fix(40.7, -74.0, now);
  odd.speed = 5000;
  odd.course = 400;
  odd.altitude = nan;
  odd.verticalAccuracy = 3;
  d.service->handleFix(odd);
  ASSERT_EQ(d.heard->fixes.size(), 2u);
  EXPECT_EQ(d.heard->fixes.back().speed, -1);
  EXPECT_EQ(d.heard->fixes.back().course, -1);
  EXPECT_EQ(d.heard->fixes.back().altitude, 0);
  // The vertical accuracy was a valid 3, yet it becomes -1 because the altitude it would qualify
  // turned unknown.
  EXPECT_EQ(d.heard->fixes.back().verticalAccuracy, -1);
}

// The stream is years old and the device clock never moves. The arrival and departure dates can
// therefore come only from the fixes' timestamps.
TEST(DeviceLocationTest, VisitsFollowTheFixesOwnTimesNotTheClock) {
  Device d;  // the detector's defaults: 100 m, 5 minutes
  // A stream from 2021, delivered now: travel, a ten-minute stay, travel on.
  const Date start = atIso("2021-05-01T09:00:00");
  std::vector<LocationFix> stream;
  // Worked numbers: s=0 is 2000 m north and s=59 is 230 m north. Every approach fix lies outside
  // the 100 m radius.
  for (int s = 0; s < 60; ++s) stream.push_back(fix(north(40.0, 2000 - 30.0 * s), -105.0, start + seconds(s)));
  // (s % 7) - 3 gives offsets of -3..3 m. That is 600 s of jitter well inside the radius, twice
  // the five-minute minimum.
  for (int s = 60; s < 660; ++s) stream.push_back(fix(north(40.0, (s % 7) - 3.0), -105.0, start + seconds(s)));
  // Long enough outside for the departure to hold (a minute of fixes).
  for (int s = 660; s < 740; ++s) stream.push_back(fix(north(40.0, 30.0 * (s - 659)), -105.0, start + seconds(s)));
  for (const auto& f : stream) d.service->handleFix(f);

  ASSERT_EQ(d.heard->visits.size(), 2u);
  const PlatformVisit& arrival = d.heard->visits[0];
  // Until the stay ends, an arrival carries distantFutureDate as its departure.
  EXPECT_EQ(arrival.departureDate, distantFutureDate());
  EXPECT_GE(arrival.arrivalDate, start + seconds(55));
  EXPECT_LE(arrival.arrivalDate, start + seconds(61));
  EXPECT_NEAR(arrival.latitude, 40.0, 0.0002);
  const PlatformVisit& departure = d.heard->visits[1];
  // The departure repeats the arrival's date, so both events describe one stay.
  EXPECT_EQ(departure.arrivalDate, arrival.arrivalDate);
  EXPECT_GE(departure.departureDate, start + seconds(660));
  EXPECT_LE(departure.departureDate, start + seconds(665));
  EXPECT_EQ(d.service->counts().arrivals, 1u);
  EXPECT_EQ(d.service->counts().departures, 1u);
}

// The first device sends 3000 fixes 1 ms apart: 3 s of fix time over 30 s of real time, one second
// per 100 fixes. Thinning limits deliveries but not acceptance, so all 3000 are counted as
// accepted.
TEST(DeviceLocationTest, AFloodReachesTheManagersThinnedWhileTheDetectorSeesItAll) {
  Device d;
  const Date start = d.clock->now() - std::chrono::hours(1);
  // A thousand fixes a second of their own time: about one a second reaches a manager.
  for (int i = 0; i < 3000; ++i) {
    // The wait also runs before i=0, so real time has already moved when the first fix arrives.
    if (i % 100 == 0) d.wait(seconds(1));  // real time moves on too
    d.service->handleFix(fix(40.0, -105.0, start + std::chrono::milliseconds(i)));
  }
  EXPECT_EQ(d.heard->fixes.size(), 4u);  // at 0, 0.9, 1.8 and 2.7 s of fix time
  EXPECT_EQ(d.service->counts().accepted, 3000u);

  // A fast replay: a second of fix time per fix, all within one second of
  // real time. At most ten reach the managers; the detector still finds the stay.
  Device fast;
  const Date from = fast.clock->now() - std::chrono::hours(2);
  for (int s = 0; s < 400; ++s) fast.service->handleFix(fix(40.0, -105.0, from + seconds(s)));
  EXPECT_EQ(fast.heard->fixes.size(), static_cast<std::size_t>(DeviceLocationService::kMaxDeliveriesPerSecond));
  EXPECT_EQ(fast.heard->visits.size(), 1u);
  EXPECT_EQ(fast.heard->visits[0].arrivalDate, from);
}

// A second manager asks only for significant changes. Fixes step 110 m north every 10 s, for i =
// 0..12, or 0..1320 m.
TEST(DeviceLocationTest, SignificantChangesAreMovesOfFiveHundredMetres) {
  Device d;
  auto monitor = d.service->makeManager();
  auto heard = std::make_shared<Heard>();
  monitor->setDelegate(heard);
  monitor->startMonitoringSignificantLocationChanges();
  const Date start = d.clock->now() - std::chrono::hours(1);
  for (int i = 0; i <= 12; ++i) {
    d.wait(seconds(10));
    d.service->handleFix(fix(north(40.0, 110.0 * i), -105.0, start + seconds(i * 10)));
  }
  // The first fix, then the first 500 m or more from it, and so on.
  ASSERT_EQ(heard->fixes.size(), 3u);
  EXPECT_NEAR(heard->fixes[1].latitude, north(40.0, 550), 1e-9);
  EXPECT_NEAR(heard->fixes[2].latitude, north(40.0, 1100), 1e-9);
}

// With no status yet, the service reports authorizedAlways with services enabled. Each
// handleStatus then maps one source's answer onto authorization, accuracy or the enabled flag.
TEST(DeviceLocationTest, TheSourcesAnswersBecomeAuthorization) {
  Device d;
  EXPECT_EQ(d.service->authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
  EXPECT_TRUE(d.service->locationServicesEnabled());

  d.service->handleStatus({FeedStatus::Kind::available, AccuracyAuthorization::reducedAccuracy, ""},
                          LocationSourceKind::geoclue);
  EXPECT_EQ(d.service->accuracyAuthorization(), AccuracyAuthorization::reducedAccuracy);

  // gpsd going away is a device without a fix for now; GeoClue gone is location services off.
  d.service->handleStatus({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, "gone"},
                          LocationSourceKind::gpsd);
  EXPECT_TRUE(d.service->locationServicesEnabled());
  d.service->handleStatus({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, "gone"},
                          LocationSourceKind::geoclue);
  EXPECT_FALSE(d.service->locationServicesEnabled());
  // Across the two unavailable reports, exactly one error reached the delegate, with code 0.
  EXPECT_EQ(d.heard->errors, std::vector<int>{0});

  d.service->handleStatus({FeedStatus::Kind::available, AccuracyAuthorization::fullAccuracy, ""},
                          LocationSourceKind::geoclue);
  EXPECT_TRUE(d.service->locationServicesEnabled());
  EXPECT_EQ(d.service->accuracyAuthorization(), AccuracyAuthorization::fullAccuracy);

  d.service->handleStatus({FeedStatus::Kind::denied, AccuracyAuthorization::fullAccuracy, "disallowed"},
                          LocationSourceKind::geoclue);
  EXPECT_EQ(d.service->authorizationStatus(), LocationAuthorizationStatus::denied);
  EXPECT_EQ(d.heard->statuses.back(), LocationAuthorizationStatus::denied);
  // A denial both sets the status, with the delegate told, and sends an error with code 1.
  EXPECT_EQ(d.heard->errors.back(), 1);
  // Asking again changes nothing on Linux: nobody is prompted.
  d.manager->requestAlwaysAuthorization();
  EXPECT_EQ(d.service->authorizationStatus(), LocationAuthorizationStatus::denied);

  d.service->handleStatus({FeedStatus::Kind::available, AccuracyAuthorization::fullAccuracy, ""},
                          LocationSourceKind::geoclue);
  // A later available report from GeoClue lifts the denial and tells the delegate again.
  EXPECT_EQ(d.service->authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
  EXPECT_EQ(d.heard->statuses.back(), LocationAuthorizationStatus::authorizedAlways);
}

// FixTimeline::judge compares each fix time with the running stream and with the device clock,
// returning a verdict and a reason constant.
TEST(FixTimelineTest, AFixAwayFromTheStreamWaitsForOthersToAgree) {
  const Date now = atIso("2026-12-14T12:00:00");
  using V = FixTimeline::Verdict;
  struct Step {
    double fixSeconds;    // the fix's time, from `now`
    double clockSeconds;  // the device clock, from `now`
    V verdict;
    const char* why;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // "day" is 23 hours, under the service's one-day limit. These refusals therefore come from the
  // timeline's own rules, as the three-hour case shows too.
  const double day = 23 * 3600.0;
  // A fix far from the stream is refused as kJump and leaves the stream as it was. With no stream
  // yet, a fix ahead of the clock is kAhead until three fixes agree. In the return case, fixes 3,
  // 4 and 5 agree, so 5 starts a fresh stream. In the disagreement case, day, 2 h and day+3 never
  // agree, so 4 is still judged against 0.
  const Case cases[] = {
      {"a lone fix from the future is refused and judges nothing after it",
       {{0, 0, V::accept, ""}, {day, 1, V::refuse, FixTimeline::kJump}, {2, 2, V::accept, ""}, {3, 3, V::accept, ""}}},
      {"the first fix of a stream, well ahead of the clock, needs company",
       {{day, 0, V::refuse, FixTimeline::kAhead}, {1, 1, V::accept, ""}}},
      {"a device clock hours behind: the stream is taken after three fixes agree",
       {{3 * 3600.0, 0, V::refuse, FixTimeline::kAhead},
        {3 * 3600.0 + 1, 1, V::refuse, FixTimeline::kAhead},
        {3 * 3600.0 + 2, 2, V::accept, ""},
        {3 * 3600.0 + 3, 3, V::accept, ""}}},
      {"a stream replayed from the past is its own yardstick",
       {{-5e7, 0, V::accept, ""}, {-5e7 + 1, 0, V::accept, ""}, {-5e7, 0, V::refuse, FixTimeline::kOlder}}},
      {"a stream that comes back from the future starts afresh",
       {{day, 0, V::refuse, FixTimeline::kAhead},
        {day + 1, 1, V::refuse, FixTimeline::kAhead},
        {day + 2, 2, V::accept, ""},
        {3, 3, V::refuse, FixTimeline::kOlder},
        {4, 4, V::refuse, FixTimeline::kOlder},
        {5, 5, V::acceptAfresh, ""},
        {6, 6, V::accept, ""}}},
      {"fixes that disagree among themselves never become the stream",
       {{0, 0, V::accept, ""},
        {day, 1, V::refuse, FixTimeline::kJump},
        {2 * 3600.0, 2, V::refuse, FixTimeline::kJump},
        {day + 3, 3, V::refuse, FixTimeline::kJump},
        {4, 4, V::accept, ""}}},
      {"a repeated time and a slightly older one",
       {{10, 10, V::accept, ""}, {10, 11, V::refuse, FixTimeline::kSameTime}, {9, 12, V::refuse, FixTimeline::kOlder}}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh timeline, so no stream carries over between cases.
    FixTimeline timeline;
    int i = 0;
    for (const Step& s : c.steps) {
      // Seconds become whole milliseconds, so fractional steps stay exact.
      const auto at = [&](double secs) { return now + std::chrono::milliseconds(static_cast<long>(secs * 1000)); };
      const auto j = timeline.judge(at(s.fixSeconds), at(s.clockSeconds));
      EXPECT_EQ(j.verdict, s.verdict) << c.name << ", step " << i;
      EXPECT_STREQ(j.why, s.why) << c.name << ", step " << i;
      ++i;
    }
  }
}

// A stray fix 23 h ahead arrives among fixes one second apart. It is refused as kJump, and every
// correct fix is still taken: at(0) plus s = 1..110 makes 111.
TEST(DeviceLocationTest, OneFixFromTheFuturePoisonsNothingNorAfterAReconnect) {
  Device d;
  const Date start = d.clock->now();
  const double here = 40.0;
  // s % 3 puts each fix 0–2 m north of `here`, well inside one stay.
  auto at = [&](int s) { return fix(north(here, s % 3), -105.0, start + seconds(s)); };
  d.service->handleFix(at(0));
  d.service->handleFix(fix(here, -105.0, start + std::chrono::hours(23)));
  for (int s = 1; s <= 110; ++s) {
    d.wait(seconds(1));
    d.service->handleFix(at(s));
  }
  EXPECT_EQ(d.service->counts().accepted, 111u) << "every correct fix after the stray one is taken";
  EXPECT_EQ(d.service->counts().refused.at(FixTimeline::kJump), 1u);

  // gpsd lost and found again; the first report after it is the stray one.
  d.service->handleStatus({FeedStatus::Kind::available, AccuracyAuthorization::fullAccuracy, ""},
                          LocationSourceKind::gpsd);
  d.service->handleFix(fix(here, -105.0, start + std::chrono::hours(23)));
  for (int s = 111; s <= 500; ++s) {
    d.wait(seconds(1));
    d.service->handleFix(at(s));
  }
  // 500 s of fixes near `here` make one stay, dated from start.
  ASSERT_EQ(d.heard->visits.size(), 1u);
  EXPECT_EQ(d.heard->visits[0].arrivalDate, start) << "the stay began with the first fix, not a day ahead";
  EXPECT_EQ(d.service->counts().refused.at(FixTimeline::kAhead), 1u);
  // Every delivered fix is no later than the final wall clock.
  for (const auto& f : d.heard->fixes) EXPECT_LE(f.timestamp, d.clock->now()) << "a fix from the future reached a pull";
}

// Accuracies alternate between 12 m and 1e308 m, so 200 of the 400 fixes are refused. The visit
// carries only the 12 m value. The huge vertical accuracy becomes -1 on every delivered fix.
TEST(DeviceLocationTest, AbsurdAccuraciesAreRefusedAndNoVisitCarriesOne) {
  Device d;
  const Date start = d.clock->now() - std::chrono::hours(1);
  for (int s = 0; s < 400; ++s) {
    const double accuracy = s % 2 ? 1e308 : 12.0;
    LocationFix f = fix(40.0, -105.0, start + seconds(s), accuracy);
    f.verticalAccuracy = 1e308;
    f.altitude = 1600;
    d.service->handleFix(f);
  }
  EXPECT_EQ(d.service->counts().refused.at("its accuracy is worse than 10 km"), 200u);
  ASSERT_EQ(d.heard->visits.size(), 1u);
  EXPECT_DOUBLE_EQ(d.heard->visits[0].horizontalAccuracy, 12.0);
  for (const auto& f : d.heard->fixes) EXPECT_EQ(f.verticalAccuracy, -1);
}

// At s=10 the wall clock steps 300 s back while the tick keeps moving. The fix times then run
// about 300 s ahead of the wall clock, well under a day. Delivery thinning must follow steady
// time, or the pull would starve.
TEST(DeviceLocationTest, AWallClockSteppedBackStarvesNoPull) {
  Device d;
  const Date start = d.clock->now();
  for (int s = 0; s < 60; ++s) {
    if (s == 10) d.clock->set(d.clock->now() - seconds(300));  // the wall clock alone goes back
    d.wait(seconds(1));
    d.service->handleFix(fix(40.0, -105.0, start + seconds(s)));
  }
  EXPECT_EQ(d.heard->fixes.size(), 60u) << "a fix a second reaches the pull whatever the wall clock did";
}

// Only "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a final Z is read. An impossible field,
// a day its month lacks that year, a space separator, an offset, a word or an empty text all make
// the line malformed.
TEST(GpsdLineTest, ATimeTextIsReadAsWrittenOrNotAtAll) {
  struct Case {
    const char* time;
    std::optional<std::string> read;  // the fix's time, none for a line refused as malformed
  };
  const Case cases[] = {
      {"2026-03-15T12:00:02.250Z", "2026-03-15T12:00:02.250000Z"},
      {"2026-03-15T12:00:02Z", "2026-03-15T12:00:02Z"},
      {"1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z"},
      {"2026-13-45T99:99:99Z", std::nullopt},
      {"2026-02-29T12:00:00Z", std::nullopt},
      {"2026-03-15 12:00:02Z", std::nullopt},
      {"2026-03-15T12:00:02+01:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const GpsdLine line = readGpsdLine(std::string(R"({"class":"TPV","mode":3,"time":")") + c.time +
                                       R"(","lat":40.7,"lon":-74.0,"eph":5})");
    if (!c.read) {
      EXPECT_EQ(line.kind, GpsdLine::Kind::malformed) << c.time;
      continue;
    }
    ASSERT_EQ(line.kind, GpsdLine::Kind::fix) << c.time;
    // The expected texts show a fraction kept as six digits and a zero fraction dropped.
    EXPECT_EQ(formatDateText(line.fix.timestamp, DateTextForm::iso8601), *c.read) << c.time;
  }
  // A time given as a number makes the line malformed, while a coordinate given as text only gives
  // noFix.
  EXPECT_EQ(readGpsdLine(R"({"class":"TPV","mode":3,"time":12,"lat":40.7,"lon":-74.0})").kind,
            GpsdLine::Kind::malformed);

  // A fix from 1970 is refused by name, not dropped unsaid.
  Device d;
  // The epoch-zero time decodes as a fix and is then refused by the service under its before-1980
  // reason.
  d.service->handleFix(
      readGpsdLine(R"({"class":"TPV","mode":3,"time":"1970-01-01T00:00:00.000Z","lat":40.7,"lon":-74.0})").fix);
  EXPECT_EQ(d.service->counts().refused.at("it is dated before 1980"), 1u);
}
