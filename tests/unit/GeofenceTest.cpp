// Geofence-triggered surveys on the simulated device: decoding the service's
// trigger answer, the stored property lists as the writer leaves them, the
// visit-against-trigger table, the detector's one flush and four ids, and the
// manager's downloads, matching, refresh values and listeners.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>

#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "geofences/GeofenceFiles.h"
#include "geofences/SurveyGeofenceManager.h"
#include "platform/PlistCodec.h"
#include "scheduling/AlarmFactory.h"
#include "support/AlarmTestSupport.h"
#include "support/HttpRequestHelperStub.h"
#include "support/ServiceTestSupport.h"
#include "visits/LastGeofenceVisit.h"
#include "visits/Location.h"

namespace murro {
namespace {

using testing::SimAlarmRig;

// The centre of every trigger made by `trigger()` and the place of most visits below; the manager
// tests download for visits here, while a visit in Paris is ignored.
constexpr double kLat = 41.8781, kLng = -87.6298;  // Chicago

// Builds a visit with fixed account and id fields. With no dwell it is an arrival whose departure
// is `Visit::noDeparture`; with a dwell the departure is the arrival plus the dwell rounded to
// whole milliseconds, so 754.9 s gives 754900 ms.
Visit visitAt(double lat, double lng, Date arrival, std::optional<double> dwellSeconds = std::nullopt) {
  const Date departure =
      dwellSeconds ? arrival + std::chrono::milliseconds(std::llround(*dwellSeconds * 1000)) : Visit::noDeparture;
  return Visit(lat, lng, 10, arrival, departure, "C1", "V1", "", false, true, arrival, false);
}

// A point `meters` north of `from` by the geodesic the SDK measures with
// (the spherical step alone is a few metres short on the ellipsoid).
Location northOf(double meters, Location from = Location(kLat, kLng)) {
  // The first step asks for exactly `meters`. Each pass scales the step by wanted over measured
  // distance: if 100 asked gives 99.7 measured, the next step is about 100.3. Four passes bring
  // the point onto the exact distance that `distanceFromLocation` reports.
  double step = meters;
  Location to = from.addMetersToLatitude(step);
  for (int i = 0; i < 4; ++i) {
    step *= meters / to.distanceFromLocation(from);
    to = from.addMetersToLatitude(step);
  }
  return to;
}

// Defaults to a notify trigger at kLat/kLng with a 150 m radius and no dwell or at-location rule.
// The aggregate order (radius, minDwell, atLocation, action) differs from this parameter order,
// where atLocation comes before minDwell.
RtsGeofenceTrigger trigger(const std::string& id, RtsGeofenceTriggerAction action = RtsGeofenceTriggerAction::notify,
                           std::optional<bool> atLocation = std::nullopt, std::optional<double> minDwell = std::nullopt,
                           double radius = 150) {
  return {id, kLat, kLng, radius, minDwell, atLocation, action};
}

// Each case gives the JSON, whether the whole answer is accepted, how many triggers survive and
// how the left-out ones are described. A lone bad trigger or a bad root member refuses the whole
// answer, but beside a good trigger it is only left out.
TEST(GeofenceAnswerTest, DecodesTheServiceAnswerLeavingOutBadTriggersAndRefusingAnswersWithNoGoodOne) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::size_t triggers;
    // Empty by default, so an accepted answer with nothing left out must describe nothing.
    std::string leftOut = "";  // how the triggers left out are told
  };
  // A minimal valid flush trigger, used as the good neighbour of the bad ones.
  const std::string t2 = R"({"id":"T2","lat":1,"lng":2,"radius_meters":3,"action":"flush"})";
  // Uses every member with snake_case keys; its "notify+flush" action decodes to notifyAndFlush,
  // as the last check shows.
  const std::string good =
      R"({"id":"T1","lat":41.88,"lng":-87.63,"radius_meters":150,"min_dwell_s":600,"at_location":true,"action":"notify+flush"})";
  // Action names are matched case-sensitively, radius must be a non-negative number rather than
  // text, and refresh_time_m must be a positive whole number within range. The root must be a JSON
  // object, and a missing triggers member is accepted as no triggers.
  const std::vector<Case> cases = {
      {"empty list", R"({"triggers": []})", true, 0},
      {"full", R"({"refresh_distance_meters":500,"refresh_time_m":30,"triggers":[)" + good + "]}", true, 1},
      {"camel keys too", R"({"triggers":[{"id":"T","lat":1,"lng":2,"radiusMeters":3,"action":"flush"}]})", true, 1},
      {"no dwell", R"({"triggers":[{"id":"T","lat":1,"lng":2,"radius_meters":3,"action":"notify"}]})", true, 1},
      {"no triggers member", R"({"refresh_time_m": 30})", true, 0},
      {"no radius", R"({"triggers":[{"id":"T","lat":1,"lng":2,"action":"notify"}]})", false, 0},
      {"action case", R"({"triggers":[{"id":"T","lat":1,"lng":2,"radius_meters":3,"action":"Notify"}]})", false, 0},
      {"unknown action", R"({"triggers":[{"id":"T","lat":1,"lng":2,"radius_meters":3,"action":"call"}]})", false, 0},
      {"off the globe", R"({"triggers":[{"id":"T","lat":91,"lng":2,"radius_meters":3,"action":"flush"}]})", false, 0},
      {"negative radius", R"({"triggers":[{"id":"T","lat":1,"lng":2,"radius_meters":-1,"action":"flush"}]})", false, 0},
      {"radius as text", R"({"triggers":[{"id":"T","lat":1,"lng":2,"radius_meters":"3","action":"flush"}]})", false, 0},
      {"refresh time zero", R"({"refresh_time_m":0,"triggers":[]})", false, 0},
      {"refresh time huge", R"({"refresh_time_m":99999999,"triggers":[]})", false, 0},
      {"fractional minutes", R"({"refresh_time_m":1.5,"triggers":[]})", false, 0},
      {"triggers not a list", R"({"triggers":{}})", false, 0},
      {"not json", "<html>", false, 0},
      {"an array", "[]", false, 0},
      // One bad trigger beside good ones is left out; the good ones stay.
      {"latitude 91 beside good ones",
       R"({"triggers":[)" + good + R"(,{"id":"T9","lat":91,"lng":2,"radius_meters":3,"action":"flush"},)" + t2 + "]}",
       true, 2, R"(trigger 1 (id "T9"): coordinates off the globe)"},
      {"negative radius and unknown action beside a good one",
       R"({"triggers":[{"id":"R","lat":1,"lng":2,"radius_meters":-1,"action":"flush"},)" + t2 +
           R"(,{"id":"A","lat":1,"lng":2,"radius_meters":3,"action":"call"},7]})",
       true, 1,
       R"(trigger 0 (id "R"): radius_meters out of range; trigger 2 (id "A"): unknown action "call"; )"
       "trigger 3: a trigger is not a JSON object"},
      {"no good one among several",
       R"({"triggers":[{"id":"R","lat":1,"lng":2,"radius_meters":-1,"action":"flush"},{"id":"S"}]})", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeftOutElements leftOut;
    auto root = decodeTriggerRoot(c.json, &leftOut);
    // ASSERT rather than EXPECT, so `value()` is never read from a refused answer; the decoder's
    // error is printed on mismatch.
    ASSERT_EQ(root.ok(), c.ok) << (root.ok() ? "" : root.error());
    if (c.ok) {
      // `triggers` is optional, so an absent member counts as zero.
      EXPECT_EQ(root.value().triggers ? root.value().triggers->size() : 0, c.triggers);
      // Entries are joined with "; ". Indexes count every element, including the non-object 7 at
      // index 3, and the id is shown only when the element had one.
      EXPECT_EQ(leftOut.describe(), c.leftOut);
    }
  }
  // Decoded without a left-out collector. refresh_time_m stays in minutes (30) here; it is not
  // converted to seconds.
  auto full = decodeTriggerRoot(R"({"refresh_distance_meters":500,"refresh_time_m":30,"triggers":[)" + good + "]}");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value().refreshDistanceMeters, 500);
  EXPECT_EQ(full.value().refreshTimeM, 30);
  EXPECT_EQ(full.value().triggers->front(),
            (RtsGeofenceTrigger{"T1", 41.88, -87.63, 150, 600.0, true, RtsGeofenceTriggerAction::notifyAndFlush}));
}

// Each test gets its own TestSandbox, alive for the whole test, around the GeofenceFiles reads and
// writes.
struct GeofenceFilesTest : ::testing::Test {
  testing::TestSandbox sandbox;
};

// T2's unknown action and absent optionals must survive the round trip unchanged, and the bytes on
// disk must be a binary property list that plist::decode reads.
TEST_F(GeofenceFilesTest, WhatIsWrittenIsABinaryListThatReadsBackTheSame) {
  const std::vector<RtsGeofenceTrigger> triggers = {
      trigger("T1", RtsGeofenceTriggerAction::flushAndNotify, true, 600.0),
      trigger("T2", RtsGeofenceTriggerAction::unknown)};
  GeofenceFiles::write(triggers);
  // The first value is the refresh distance in metres and the second the refresh time in seconds,
  // matching what `didUpdateRefreshValuesTo(1800, 500)` stores in the manager test.
  GeofenceFiles::write(RtsGeofenceTriggerSettings{500.0, 1800.0});
  EXPECT_EQ(GeofenceFiles::readTriggers(), triggers);
  EXPECT_EQ(GeofenceFiles::readSettings(), (RtsGeofenceTriggerSettings{500.0, 1800.0}));

  std::ifstream in(GeofenceFiles::triggersPath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.substr(0, 8), "bplist00");
  const auto decoded = plist::decode(bytes);
  ASSERT_TRUE(decoded.ok());
  // The second array entry is T2: its action is stored as the string "unknown", and its missing
  // minDwell key is absent rather than null.
  const auto& second = decoded.value().asArray()->at(1);
  EXPECT_EQ(*second.asDict()->at("action").asString(), "unknown");
  EXPECT_EQ(second.asDict()->count("minDwellS"), 0u) << "absent optionals are left out";
}

TEST_F(GeofenceFilesTest, DamagedFilesReadAsNone) {
  // Plain text, a binary header followed by two stray bytes (the explicit length 10 keeps them),
  // and an empty file must all read as no value.
  for (const std::string& junk : {std::string("not a plist"), std::string("bplist00\x01\x02", 10), std::string()}) {
    std::ofstream(GeofenceFiles::triggersPath(), std::ios::binary) << junk;
    std::ofstream(GeofenceFiles::settingsPath(), std::ios::binary) << junk;
    EXPECT_FALSE(GeofenceFiles::readTriggers());
    EXPECT_FALSE(GeofenceFiles::readSettings());
  }
  // Well-formed lists with values the device cannot act on count as damage too.
  auto write = [](const std::string& path, const PlistValue& v) {
    const Bytes b = plist::encodeBinary(v);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  // A zero refresh time is refused on reading, just as the decoder refuses refresh_time_m of 0.
  write(GeofenceFiles::settingsPath(), PlistValue(PlistDict{{"refreshTimeSeconds", 0.0}}));
  EXPECT_FALSE(GeofenceFiles::readSettings());
  // A stored trigger is read with camelCase keys, and its action is case-sensitive: "NOTIFY" makes
  // the whole list unreadable.
  write(GeofenceFiles::triggersPath(),
        PlistValue(PlistArray{PlistValue(
            PlistDict{{"id", "T"}, {"lat", 1.0}, {"lng", 2.0}, {"radiusMeters", 5.0}, {"action", "NOTIFY"}})}));
  EXPECT_FALSE(GeofenceFiles::readTriggers());
}

// With a min dwell, a departure passes only if its dwell is strictly greater (600 against 600
// fails), and an arrival passes only when at-location is true. Without one, at-location true takes
// only arrivals, and false or absent takes any visit.
TEST(GeofenceMatchTest, TheVisitKindDwellAndAtLocationDecide) {
  // The arrival time plays no part here; any fixed instant will do.
  const Date t0 = Date(std::chrono::seconds(1800000000));
  struct Case {
    std::optional<bool> atLocation;
    std::optional<double> dwell;  // none: an arrival
    std::optional<double> minDwell;
    bool selected;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, 600.0, true},
      {true, std::nullopt, std::nullopt, true},
      {true, 300.0, 600.0, false},
      {true, 601.0, 600.0, true},
      {true, 600.0, 600.0, false},
      {true, 900.0, std::nullopt, false},
      {false, std::nullopt, 600.0, false},
      {std::nullopt, std::nullopt, 600.0, false},
      {false, std::nullopt, std::nullopt, true},
      {false, 300.0, 600.0, false},
      {false, 601.0, 600.0, true},
      {false, 5.0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Absent values are printed as false or -1 in the trace.
    SCOPED_TRACE(::testing::Message() << "at " << c.atLocation.value_or(false) << " dwell " << c.dwell.value_or(-1)
                                      << " min " << c.minDwell.value_or(-1));
    std::vector<std::string> logs;
    const bool selected = visitSatisfiesTrigger(
        visitAt(kLat, kLng, t0, c.dwell), trigger("T", RtsGeofenceTriggerAction::notify, c.atLocation, c.minDwell),
        [&](const std::string& s) { logs.push_back(s); });
    EXPECT_EQ(selected, c.selected);
    // Every case with both a dwell and a min dwell uses 600, so the single refusal log must show
    // it with one decimal.
    if (c.dwell && c.minDwell && !selected) {
      EXPECT_EQ(logs, std::vector<std::string>{"Ignoring departure visit, geofence dwell time not met of: (600.0s)."});
    }
  }
}

// The radius is compared inclusively against the same geodesic distance: equal passes, and one
// millimetre less fails.
TEST(GeofenceMatchTest, TheCircleIncludesItsBoundary) {
  const Location at = northOf(100);
  // The measured distance is used rather than 100, so both radii sit exactly at, or just inside,
  // the boundary the SDK computes.
  const double distance = at.distanceFromLocation(Location(kLat, kLng));
  const Visit v = visitAt(at.latitude, at.longitude, Date(std::chrono::seconds(1800000000)));
  const auto none = [](const std::string&) {};
  EXPECT_TRUE(visitSatisfiesTrigger(
      v, trigger("T", RtsGeofenceTriggerAction::notify, std::nullopt, std::nullopt, distance), none));
  EXPECT_FALSE(visitSatisfiesTrigger(
      v, trigger("T", RtsGeofenceTriggerAction::notify, std::nullopt, std::nullopt, distance - 0.001), none));
  // A NaN latitude gives a NaN distance, which fails the radius comparison, so the visit is not
  // selected.
  EXPECT_FALSE(visitSatisfiesTrigger(visitAt(NAN, kLng, Date{}), trigger("T"), none));
}

// --- The detector ----------------------------------------------------------

struct CapturingHelper final : testing::HttpRequestHelperStub {
  using HttpRequestHelperStub::sendRequest;
  // Each request is recorded with its query, or an empty query when none was given.
  std::vector<std::pair<HttpRequest, QueryParameters>> sent;
  std::string answer = R"({"refresh_survey_availability_in_seconds": 120})";
  // Answers synchronously with status 200 and the canned body, before returning, so the detector's
  // callback has already run by the time the test checks.
  void sendRequest(HttpRequest request, std::optional<QueryParameters> q, ResponseCallback callback) override {
    sent.emplace_back(request, q.value_or(QueryParameters{}));
    callback(answer, HttpResponseInfo{200, {}, "http://127.0.0.1/api/v1/triggers/notify"}, std::nullopt);
  }
};

// Counts forced uploads. These must not wait for Wi-Fi, and each reports success at once.
struct CountingUploader final : ISdkEventUploader {
  int forced = 0;
  void startUploading() override {}
  void forceLFEventUpload(UploadCallback done, bool checkWifi) override {
    EXPECT_FALSE(checkWifi);
    ++forced;
    done(UploadEventArgs{{"a"}, 10, true});
  }
  void forcePersonalizedPlacesUpload(UploadCallback, bool) override {}
};

// Writes the stored configuration that the detector and manager read. The detector reads it when
// it acts rather than when it is built, as the test that switches surveys off after construction
// shows.
void useRts(bool enabled, bool download) {
  Configuration config = ConfigurationManager::defaultConfiguration();
  config.realTimeSurveys = FeatureRTSConfigSettings{enabled, download, true};
  config.skipNaCheck = false;
  PropertyListHelper::write(config);
}

struct GeofenceDetectorTest : ::testing::Test {
  GeofenceDetectorTest() { useRts(true, true); }
  SimAlarmRig rig;
  testing::ScopedExampleDeployment deployment;
  std::shared_ptr<CapturingHelper> http = std::make_shared<CapturingHelper>();
  std::shared_ptr<CountingUploader> uploader = std::make_shared<CountingUploader>();
  // Built before the fixture constructor body runs useRts; the configuration is still in place
  // before any test acts.
  SurveyGeofenceDetector detector{http, std::make_shared<testing::FixedToken>(), uploader};
};

// Nine triggers: two flush, six notify, one unknown. The visit must cause one forced upload
// however many flush triggers match, and one notify request carrying the first four notify ids in
// order. The unknown trigger adds nothing.
TEST_F(GeofenceDetectorTest, OneFlushAndAtMostFourIdsPerVisit) {
  std::vector<RtsGeofenceTrigger> triggers = {trigger("F1", RtsGeofenceTriggerAction::flush),
                                              trigger("F2", RtsGeofenceTriggerAction::flush)};
  for (int i = 1; i <= 6; ++i) triggers.push_back(trigger("N" + std::to_string(i)));
  triggers.push_back(trigger("U", RtsGeofenceTriggerAction::unknown));
  std::vector<std::pair<bool, std::optional<std::int64_t>>> answers;
  const Date arrival = Date(std::chrono::seconds(1800000000));
  detector.performSurveyGeofenceActions(triggers, visitAt(kLat, kLng, arrival, 754.9),
                                        [&](bool ok, std::optional<std::int64_t> s) { answers.emplace_back(ok, s); });
  // Runs the scheduled work the detector queued; before this no upload or request need have
  // happened.
  rig.drain();
  EXPECT_EQ(uploader->forced, 1);
  ASSERT_EQ(http->sent.size(), 1u);
  const auto& [request, query] = http->sent.front();
  EXPECT_NE(request.url.find("/api/v1/triggers/notify"), std::string::npos);
  EXPECT_EQ(*query.at("id").asString(), "N1,N2,N3,N4");
  EXPECT_EQ(*query.at("arrival_s").asInteger(), 1800000000);
  // 754.9 s of dwell is sent as 754, truncated rather than rounded.
  EXPECT_EQ(*query.at("dwell_s").asInteger(), 754);
  // The callback runs once, with success and the 120 seconds from CapturingHelper's canned body.
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::optional<std::int64_t>>>{{true, 120}}));
}

// Both spellings of the combined action must give one upload and one request per visit, so two of
// each after two visits.
TEST_F(GeofenceDetectorTest, FlushAndNotifyInEitherOrderDoesBoth) {
  for (auto action : {RtsGeofenceTriggerAction::notifyAndFlush, RtsGeofenceTriggerAction::flushAndNotify}) {
    detector.performSurveyGeofenceActions({trigger("B", action)}, visitAt(kLat, kLng, Date{}), [](bool, auto) {});
    rig.drain();
  }
  EXPECT_EQ(uploader->forced, 2);
  EXPECT_EQ(http->sent.size(), 2u);
}

// FAIL inside the callback makes any answer at all a failure while surveys are off.
TEST_F(GeofenceDetectorTest, NothingHappensWhileRealTimeSurveysAreOff) {
  useRts(false, true);
  detector.performSurveyGeofenceActions({trigger("B", RtsGeofenceTriggerAction::notifyAndFlush)},
                                        visitAt(kLat, kLng, Date{}), [](bool, auto) { FAIL(); });
  rig.drain();
  EXPECT_EQ(uploader->forced, 0);
  EXPECT_TRUE(http->sent.empty());
}

// A whole number gives (true, seconds). Text or a fraction gives success with no seconds. An
// object without the member gives failure. A non-object or invalid JSON gives no outcome at all.
TEST(GeofenceNotifyAnswerTest, TheSecondsComeOnlyFromAWholeNumber) {
  using Outcome = std::optional<std::pair<bool, std::optional<std::int64_t>>>;
  const std::vector<std::pair<std::string, Outcome>> cases = {
      {R"({"refresh_survey_availability_in_seconds": 120})", std::pair{true, std::optional<std::int64_t>(120)}},
      {R"({"refresh_survey_availability_in_seconds": "soon"})", std::pair{true, std::optional<std::int64_t>()}},
      {R"({"refresh_survey_availability_in_seconds": 1.5})", std::pair{true, std::optional<std::int64_t>()}},
      {R"({})", std::pair{false, std::optional<std::int64_t>()}},
      {"[120]", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& [body, outcome] : cases) EXPECT_EQ(SurveyGeofenceDetector::notifyOutcome(body), outcome) << body;
}

// --- The manager -----------------------------------------------------------

struct ScriptedGeofenceDownloader final : ISurveyGeofenceDownloader {
  std::vector<std::pair<double, double>> asked;
  // Returned synchronously to every download; the default is an empty trigger list.
  GeofenceDownloadResult answer = std::vector<RtsGeofenceTrigger>{};
  std::vector<std::shared_ptr<GeofenceIntervalCallback>> listeners;
  void downloadGeofences(double lat, double lng, std::function<void(GeofenceDownloadResult)> callback) override {
    asked.emplace_back(lat, lng);
    callback(answer);
  }
  void sendGeofenceIntervalUpdatesTo(std::shared_ptr<GeofenceIntervalCallback> l) override {
    // Erasing before appending keeps a listener registered twice only once, at the end.
    std::erase(listeners, l);
    listeners.push_back(std::move(l));
  }
  void stopSendingGeofenceIntervalUpdatesTo(const std::shared_ptr<GeofenceIntervalCallback>& l) override {
    std::erase(listeners, l);
  }
};

// Records the trigger ids of each call and answers at once with success and `seconds`.
struct RecordingDetector final : ISurveyGeofenceDetector {
  std::vector<std::vector<std::string>> calls;
  std::optional<std::int64_t> seconds = 120;
  void performSurveyGeofenceActions(const std::vector<RtsGeofenceTrigger>& triggers, const Visit&,
                                    GeofenceNotifyCallback callback) override {
    std::vector<std::string> ids;
    for (const auto& t : triggers) ids.push_back(t.id);
    calls.push_back(ids);
    callback(true, seconds);
  }
};

// The net count of registrations, so it reads 1 while the manager listens for visits.
struct NoVisits final : IVisitDetector {
  int registered = 0;
  void sendVisitNotificationsTo(std::shared_ptr<IVisitCallback>) override { ++registered; }
  void stopSendingVisitNotificationsTo(const std::shared_ptr<IVisitCallback>&) override { --registered; }
  void start() override {}
  void stop() override {}
};

struct NowhereYet final : ILocationManager {
  // Settable, so the approximate-location tests can choose what the device reports; `location()`
  // never has a reading.
  VisitLocationPrecisionType precision = VisitLocationPrecisionType::precise;
  void requestLocationUpdatesWith(std::shared_ptr<LocationRequest>) override {}
  void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>&) override {}
  VisitLocationPrecisionType getDeviceLocationPermissionAccuracy() override { return precision; }
  std::optional<LocationReading> location() override { return std::nullopt; }
  void start(double) override {}
  void stop() override {}
};

struct DownloadRequests final : ISurveyDownloadCallback {
  std::vector<std::optional<std::int64_t>> seen;
  void didRequestNewSurveyDownload(std::optional<std::int64_t> s) override { seen.push_back(s); }
};

struct GeofenceManagerTest : ::testing::Test {
  GeofenceManagerTest() { useRts(true, true); }
  // Each call builds a new manager over the same files, scheduler and defaults, so a second
  // `make()` stands for a new process.
  std::shared_ptr<SurveyGeofenceManager> make() {
    auto m = std::make_shared<SurveyGeofenceManager>(
        ConfigurationManager::instance(), nullptr, AlarmFactory::instance(), rig.scheduler, visits,
        std::make_shared<RegionChecker>(), downloader, rig.sandbox.sim().platform->defaults, location, detector);
    m->registerForDownloadCallbacks(requests);
    m->registerForDownloadCallbacks(requests);  // held once
    return m;
  }
  // Taken from the rig's simulated clock, so visits line up with the alarms the manager schedules.
  Date now() { return rig.now(); }

  SimAlarmRig rig;
  std::shared_ptr<ScriptedGeofenceDownloader> downloader = std::make_shared<ScriptedGeofenceDownloader>();
  std::shared_ptr<RecordingDetector> detector = std::make_shared<RecordingDetector>();
  std::shared_ptr<NoVisits> visits = std::make_shared<NoVisits>();
  std::shared_ptr<DownloadRequests> requests = std::make_shared<DownloadRequests>();
  std::shared_ptr<NowhereYet> location = std::make_shared<NowhereYet>();
};

// Both triggers are stored, but only T1 lies within its 150 m of the visit, so only T1 reaches the
// detector. The detector's 120 seconds is passed on to the download listener.
TEST_F(GeofenceManagerTest, TheFirstVisitDownloadsAtItsPlaceAndIsMatchedAgainstTheAnswer) {
  auto far = trigger("Far");
  far.lat += 1;  // a degree north: nowhere near
  downloader->answer = std::vector<RtsGeofenceTrigger>{trigger("T1"), far};
  auto manager = make();
  // start() is what registers with the visit detector, which the final check counts.
  manager->start();  // no visit and no location yet: nothing to ask about
  EXPECT_TRUE(downloader->asked.empty());
  manager->visitOccured(visitAt(kLat, kLng, now()));
  ASSERT_EQ(downloader->asked.size(), 1u);
  EXPECT_EQ(downloader->asked.front(), std::pair(kLat, kLng));
  EXPECT_EQ(detector->calls, std::vector<std::vector<std::string>>{{"T1"}});
  EXPECT_EQ(requests->seen, std::vector<std::optional<std::int64_t>>{120});
  EXPECT_EQ(GeofenceFiles::readTriggers()->size(), 2u);
  EXPECT_EQ(visits->registered, 1);
}

// The 5000 m radius with at-location false lets every nearby visit match. The refresh distance
// boundary lies between 999 and 1001 m.
TEST_F(GeofenceManagerTest, AVisitBeyondTheRefreshDistanceDownloadsAndOneWithinIsMatched) {
  downloader->answer =
      std::vector<RtsGeofenceTrigger>{trigger("T1", RtsGeofenceTriggerAction::notify, false, std::nullopt, 5000)};
  auto manager = make();
  manager->visitOccured(visitAt(kLat, kLng, now()));
  ASSERT_EQ(downloader->asked.size(), 1u);
  // `far` is measured from `near`, not from the first visit.
  const Location near = northOf(999), far = northOf(1001, near);
  manager->visitOccured(visitAt(near.latitude, near.longitude, now()));
  EXPECT_EQ(downloader->asked.size(), 1u) << "999 m: the current triggers are used";
  EXPECT_EQ(detector->calls.size(), 2u);
  manager->visitOccured(visitAt(far.latitude, far.longitude, now()));
  EXPECT_EQ(downloader->asked.size(), 2u) << "1001 m from the last visit: new triggers";
}

// The refreshed downloads renew the stored triggers, but the stored visit is not matched again, so
// the detector and the listeners each hear exactly once.
TEST_F(GeofenceManagerTest, ARefreshRenewsTheTriggersWithoutMatchingTheOldVisitAgain) {
  downloader->answer = std::vector<RtsGeofenceTrigger>{trigger("T1")};
  auto manager = make();
  manager->start();
  manager->visitOccured(visitAt(kLat, kLng, now()));
  ASSERT_EQ(detector->calls.size(), 1u);
  // Six refresh ticks a day while the user stays put, and a relaunch.
  rig.advanceBy(SurveyGeofenceManager::kDefaultRefreshIntervalSeconds * 6);
  manager->stop();
  manager->start();
  EXPECT_GE(downloader->asked.size(), 8u);
  EXPECT_EQ(detector->calls.size(), 1u) << "one visit, one notify";
  EXPECT_EQ(requests->seen.size(), 1u);
}

// The refresh listener is registered by start(). New values replace the intervals, leave the
// manager started and are written to the settings file.
TEST_F(GeofenceManagerTest, ANewRefreshTimeRestartsTheManagerAndIsStored) {
  auto manager = make();
  manager->start();
  ASSERT_TRUE(manager->wasStarted());
  ASSERT_EQ(downloader->listeners.size(), 1u);
  downloader->listeners.front()->didUpdateRefreshValuesTo(1800, 500);
  EXPECT_EQ(manager->refreshIntervalSeconds(), 1800);
  EXPECT_EQ(manager->refreshDistanceMeters(), 500);
  EXPECT_TRUE(manager->wasStarted());
  EXPECT_EQ(GeofenceFiles::readSettings(), (RtsGeofenceTriggerSettings{500.0, 1800.0}));

  // A new process restores both from the files.
  auto again = make();
  EXPECT_EQ(again->refreshIntervalSeconds(), 1800);
  EXPECT_EQ(again->refreshDistanceMeters(), 500);
}

// Copies being written are named after the triggers path plus ".tmp-<pid>-<n>". Building a manager
// must delete a copy left by a process that no longer exists, while still loading the real
// triggers file.
TEST_F(GeofenceManagerTest, ALaunchSweepsTheCopiesAKilledProcessWasWriting) {
  GeofenceFiles::write(std::vector<RtsGeofenceTrigger>{trigger("T1")});
  // A process that is gone: the highest pid nothing holds.
  pid_t gone = 4'000'000;
  while (::kill(gone, 0) == 0 || errno != ESRCH) --gone;
  const std::string abandoned = GeofenceFiles::triggersPath() + ".tmp-" + std::to_string(gone) + "-1";
  std::ofstream(abandoned) << "half";
  auto manager = make();
  EXPECT_FALSE(std::ifstream(abandoned).good());
  EXPECT_EQ(manager->currentGeofences().size(), 1u);
}

// Damage to the settings file alone resets only the refresh values; the intact triggers file still
// loads.
TEST_F(GeofenceManagerTest, DamagedFilesFallBackToTheDefaults) {
  GeofenceFiles::write(std::vector<RtsGeofenceTrigger>{trigger("T1")});
  std::ofstream(GeofenceFiles::settingsPath(), std::ios::binary) << "garbage";
  auto manager = make();
  EXPECT_EQ(manager->refreshIntervalSeconds(), SurveyGeofenceManager::kDefaultRefreshIntervalSeconds);
  EXPECT_EQ(manager->refreshDistanceMeters(), SurveyGeofenceManager::kDefaultRefreshDistanceMeters);
  EXPECT_EQ(manager->currentGeofences().size(), 1u);
}

// Outside the accepted region, no download happens, no visit is stored, and the defaults record
// that the user is not in the US.
TEST_F(GeofenceManagerTest, AVisitOutsideTheUnitedStatesIsIgnoredAndMarksTheUser) {
  auto manager = make();
  manager->visitOccured(visitAt(48.8566, 2.3522, now()));  // Paris
  EXPECT_TRUE(downloader->asked.empty());
  EXPECT_FALSE(LastGeofenceVisit::load());
  EXPECT_EQ(rig.sandbox.sim().platform->defaults->objectForKey(keys::kIsUserInUs), PlistValue(false));
}

// With downloads off, the stored triggers are matched without asking the service. Two identical
// visits give one detector call, and its 120 seconds is not passed on to listeners.
TEST_F(GeofenceManagerTest, WithoutDownloadsTheServiceIsNeitherAskedNorAreListenersTold) {
  useRts(true, false);
  GeofenceFiles::write(std::vector<RtsGeofenceTrigger>{trigger("T1")});
  auto manager = make();
  manager->visitOccured(visitAt(kLat, kLng, now()));
  manager->visitOccured(visitAt(kLat, kLng, now()));
  EXPECT_TRUE(downloader->asked.empty());
  EXPECT_EQ(detector->calls.size(), 1u);
  EXPECT_TRUE(requests->seen.empty());
}

// One row per configuration and precision: whether the feature is present, its enabled value, what
// the device reports, and whether the visit should be handled. PrintTo shows only the name in
// failure messages.
struct ApproximateCase {
  const char* name;
  bool hasFeature;
  std::optional<bool> enabled;
  VisitLocationPrecisionType precision;
  bool handled;
  friend void PrintTo(const ApproximateCase& c, std::ostream* os) { *os << c.name; }
};

struct GeofenceApproximateTest : GeofenceManagerTest, ::testing::WithParamInterface<ApproximateCase> {};

// Only an explicitly disabled feature combined with an approximate reading skips the visit;
// unknown precision is handled. Handled means both a download and a stored last visit.
TEST_P(GeofenceApproximateTest, AnApproximateVisitIsIgnoredOnlyWhereApproximateLocationsAreSwitchedOff) {
  const auto c = GetParam();
  // Starts from the configuration useRts just wrote, so real-time surveys stay on and only the
  // approximate setting changes.
  Configuration config = ConfigurationManager::instance()->getConfiguration();
  config.approximateLocations.reset();
  if (c.hasFeature) config.approximateLocations = FeatureApproximateLocationsConfigSettings{c.enabled};
  PropertyListHelper::write(config);
  location->precision = c.precision;
  auto manager = make();
  manager->visitOccured(visitAt(kLat, kLng, now()));
  EXPECT_EQ(downloader->asked.size(), c.handled ? 1u : 0u);
  EXPECT_EQ(LastGeofenceVisit::load().has_value(), c.handled);
}

// Each test is named after its row's name.
INSTANTIATE_TEST_SUITE_P(
    Precision, GeofenceApproximateTest,
    ::testing::Values(
        ApproximateCase{"OffAndApproximate", true, false, VisitLocationPrecisionType::approximate, false},
        ApproximateCase{"OffAndPrecise", true, false, VisitLocationPrecisionType::precise, true},
        ApproximateCase{"OffAndUnknown", true, false, VisitLocationPrecisionType::unknown, true},
        ApproximateCase{"OnAndApproximate", true, true, VisitLocationPrecisionType::approximate, true},
        ApproximateCase{"UnsetAndApproximate", true, std::nullopt, VisitLocationPrecisionType::approximate, true},
        // Without the feature the built-in configuration's holds: on.
        ApproximateCase{"AbsentAndApproximate", false, std::nullopt, VisitLocationPrecisionType::approximate, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murro
