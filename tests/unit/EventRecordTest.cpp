/*
 * Tests EventToJsonConverter, which turns event details, a type and a capture time into one JSON
 * line, together with the fixed numbering of EventType. Each test builds a TestSandbox whose
 * simulated clock, defaults store, time zone and platform supply the record's other fields. The
 * convert helper parses the line back with nlohmann::json, so each field can be checked by JSON
 * type and value. The tests cover the fourteen keys, per-session event ids, the three time fields,
 * the zone offset, the config id taken from configuration changes, user ids read from whichever
 * store is in force, detail values that round-trip, and the empty line plus a debug event for
 * details that cannot be written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "app/HostDevice.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "events/EventToJsonConverter.h"
#include "events/EventType.h"
#include "murropellik/Tavlo.h"
#include "platform/Platform.h"
#include "platform/TzifTimeZone.h"
#include "sdk/PellikSdk.h"
#include "sdk/RunnerContext.h"
#include "support/MemoryDefaultsStore.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::RecordingEventRecorder;
using murro::testing::TestSandbox;
using nlohmann::json;

namespace {

// The line must hold no newline because records are stored one per line. json::parse throws on the
// empty line returned for unserialisable details, so tests that expect that line call
// converter.convert directly.
json convert(EventToJsonConverter& converter, const EventDetails& details, EventType type, Date capture) {
  const std::string line = converter.convert(details, type, capture);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  return json::parse(line);
}

}  // namespace

// Numbers and names are the event files' format: readers of old files
// depend on every one of them.
TEST(EventTypeTest, EveryKindHasItsNumberAndNameAndNoOtherNumberIsAKind) {
  // logKind is what isLogKind must report: true only for error, warning, debug and fatal.
  struct Kind {
    EventType type;
    int number;
    const char* name;
    bool logKind;
  };
  const std::vector<Kind> kinds = {
      {EventType::strategySet, 500, "StrategySet", false},
      {EventType::started, 501, "Started", false},
      {EventType::stopped, 502, "Stopped", false},
      {EventType::location, 503, "Location", false},
      {EventType::visit, 504, "Visit", false},
      {EventType::locationNotAuthorized, 505, "LocationNotAuthorized", false},
      {EventType::activity, 506, "Activity", false},
      {EventType::notificationSentOld, 507, "NotificationSentOld", false},
      {EventType::notificationReceivedOld, 508, "NotificationReceivedOld", false},
      {EventType::altimeter, 509, "Altimeter", false},
      {EventType::motionManagerMeta, 510, "MotionManagerMeta", false},
      {EventType::pedometer, 516, "Pedometer", false},
      {EventType::wifi, 517, "WiFi", false},
      {EventType::pedometerMeta, 523, "PedometerMeta", false},
      {EventType::locationInUseAuthorization, 530, "LocationInUseAuthorization", false},
      {EventType::oldEventFileDeleted, 531, "OldEventFileDeleted", false},
      {EventType::personalizedPlaceIdentified, 532, "PersonalizedPlaceIdentified", false},
      {EventType::filesUploaded, 533, "FilesUploaded", false},
      {EventType::personalizedPlaceVisit, 535, "PersonalizedPlaceVisit", false},
      {EventType::reverseGeocoding, 537, "ReverseGeocoding", false},
      {EventType::demographicData, 538, "DemographicData", false},
      {EventType::notificationSent, 701, "NotificationSent", false},
      {EventType::notificationReceived, 702, "NotificationReceived", false},
      {EventType::notificationCanceled, 703, "NotificationCanceled", false},
      {EventType::notificationRefreshed, 704, "NotificationRefreshed", false},
      {EventType::notificationBlockedInvalid, 705, "NotificationBlockedInvalid", false},
      {EventType::notificationBlockedOptedOut, 706, "NotificationBlockedOptedOut", false},
      {EventType::notificationBlockedPermissionDenied, 707, "NotificationBlockedPermissionDenied", false},
      {EventType::notificationExpired, 708, "NotificationExpired", false},
      {EventType::notificationIntervalsNotSet, 709, "NotificationIntervalsNotSet", false},
      {EventType::notificationRefreshIntervalNotSet, 710, "NotificationRefreshIntervalNotSet", false},
      {EventType::locationOff, 1000, "LocationOff", false},
      {EventType::locationDenied, 1001, "LocationDenied", false},
      {EventType::error, 5001, "Error", true},
      {EventType::warning, 5002, "Warning", true},
      {EventType::debug, 5003, "Debug", true},
      {EventType::fatal, 6666, "Fatal", true},
  };
  // A dropped or added row fails here instead of quietly changing what the loops check.
  ASSERT_EQ(kinds.size(), 37u);
  std::set<int> numbers;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(eventNumber(k.type), k.number);
    EXPECT_STREQ(eventDescription(k.type), k.name);
    // Each number must map back to its own kind, so reading old files gives the kind they were
    // written with.
    EXPECT_EQ(eventTypeFromNumber(k.number), k.type);
    EXPECT_EQ(isLogKind(k.type), k.logKind);
    numbers.insert(k.number);
  }
  // The gaps stay gaps: a line with any other number is no known kind.
  for (int n = -1; n <= 10000; ++n) {
    if (!numbers.contains(n)) {
      EXPECT_FALSE(eventTypeFromNumber(n)) << n;
    }
  }
}

TEST(EventRecordTest, RecordHasExactlyTheFourteenKeysWithTheirJsonTypes) {
  TestSandbox sandbox;
  // The user id is stored before the record is built, because the converter reads it from the
  // defaults store.
  platform().defaults->setObject(keys::kUserId, "user-1");
  EventToJsonConverter converter;
  // The capture is 1.5 s before the sandbox clock, so capture_time and event_time are distinct and
  // cannot be mixed up unnoticed.
  const Date capture = murro::testing::testEpoch() - std::chrono::milliseconds(1500);
  const json record =
      convert(converter, EventDetails{{"latitude", 40.5}, {"visit_id", 3}}, EventType::location, capture);

  using Check = bool (json::*)() const noexcept;
  const std::vector<std::pair<std::string, Check>> expected = {
      {"event_time", &json::is_number},
      {"capture_time", &json::is_number},
      {"event_type", &json::is_number_integer},
      {"app_id", &json::is_string},
      {"user_id", &json::is_string},
      {"third_party_user_id", &json::is_string},
      {"write_time", &json::is_number},
      {"details", &json::is_object},
      {"seconds_from_gmt", &json::is_number_integer},
      {"sdk_version", &json::is_number_integer},
      {"app_version", &json::is_string},
      {"event_id", &json::is_string},
      {"config_id", &json::is_number_integer},
      {"platform_version", &json::is_string},
  };
  // Equal size plus every expected key present means the record has no extra key.
  ASSERT_EQ(record.size(), expected.size()) << record.dump();
  for (const auto& [key, isType] : expected) {
    ASSERT_TRUE(record.contains(key)) << key;
    EXPECT_TRUE((record[key].*isType)()) << key << " = " << record[key].dump();
  }
  EXPECT_EQ(record["event_type"], 503);
  EXPECT_EQ(record["app_id"], "com.example.hostapp");
  EXPECT_EQ(record["user_id"], "user-1");
  // With no third-party id stored, the key is still present, holding an empty string.
  EXPECT_EQ(record["third_party_user_id"], "");
  EXPECT_EQ(record["sdk_version"], 463);
  EXPECT_EQ(record["app_version"], "2.5.1");
  EXPECT_EQ(record["platform_version"], "17.4");
  // No configuration has been applied to this converter, so config_id is 0.
  EXPECT_EQ(record["config_id"], 0);
  // event_time is the sandbox clock's time (testEpoch) when the record is built, not the capture
  // time.
  EXPECT_DOUBLE_EQ(record["event_time"].get<double>(), unixSeconds(murro::testing::testEpoch()));
  EXPECT_EQ(record["write_time"], record["event_time"]);
  EXPECT_DOUBLE_EQ(record["capture_time"].get<double>(), unixSeconds(capture));
  // The details keep their JSON types: 40.5 stays a number with a fraction and visit_id stays the
  // integer 3.
  EXPECT_EQ(record["details"], (json{{"latitude", 40.5}, {"visit_id", 3}}));
}

// With a fresh sandbox and converter, the nth record's event_id is the session id, an underscore
// and n: _1, _2, _3.
TEST(EventRecordTest, EventIdsCountFromOneWithinTheSession) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  const Date now = murro::testing::testEpoch();
  for (int i = 1; i <= 3; ++i) {
    const json record = convert(converter, {}, EventType::visit, now);
    EXPECT_EQ(record["event_id"], AppIdentity::sessionId() + "_" + std::to_string(i));
  }
  // A record built for another purpose takes the next id too: ids never repeat.
  EXPECT_EQ(converter.createCompleteEvent({}, EventType::reverseGeocoding, now).eventId,
            AppIdentity::sessionId() + "_4");
}

// The clock stands 2.345678 s after the capture. event_time is the clock's time, E + 2.345678 for
// a capture at E, while capture_time stays at E.
TEST(EventRecordTest, WriteTimeIsEventTimeAtTheMomentTheRecordIsBuilt) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  const Date capture = murro::testing::testEpoch();
  sandbox.sim().clock->set(capture + std::chrono::microseconds(2345678));
  const json record = convert(converter, {}, EventType::wifi, capture);
  EXPECT_EQ(record["write_time"], record["event_time"]);
  EXPECT_DOUBLE_EQ(record["event_time"].get<double>(), unixSeconds(capture) + 2.345678);
  EXPECT_LT(record["capture_time"].get<double>(), record["event_time"].get<double>());
}

// The clock and the capture share one instant, epoch + 123457 µs, so all three times must come out
// as the same value.
TEST(EventRecordTest, ACaptureInTheMicrosecondOfWritingGivesTheSameTimeThrice) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  const Date now = murro::testing::testEpoch() + std::chrono::microseconds(123457);
  sandbox.sim().clock->set(now);
  const std::string line = converter.convert({}, EventType::wifi, now);
  const json record = json::parse(line);
  EXPECT_DOUBLE_EQ(record["event_time"].get<double>(), unixSeconds(now));
  // EXPECT_EQ on json values compares the parsed numbers exactly, not within a tolerance.
  EXPECT_EQ(record["capture_time"], record["event_time"]);
  EXPECT_EQ(record["write_time"], record["event_time"]);
}

// Records far longer than usual: the text is written into a buffer that grows
// (and moves) while the record is built, and the times written again after
// the details must still be the event's own.
TEST(EventRecordTest, ARecordOfAnySizeIsWrittenWhole) {
  // Sizes 0, 900, 5000 and 300000, each with 200 extra numeric keys, make records far longer than
  // the usual ones.
  TestSandbox sandbox;
  EventToJsonConverter converter;
  const Date capture = murro::testing::testEpoch();
  sandbox.sim().clock->set(capture + std::chrono::microseconds(2345678));
  for (std::size_t size : {std::size_t{0}, std::size_t{900}, std::size_t{5000}, std::size_t{300000}}) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; i += 97) text[i] = '"';  // six-fold room for escapes
    EventDetails details{{"text", text}};
    for (int i = 0; i < 200; ++i) details["k" + std::to_string(i)] = 0.25 * i;
    const json record = convert(converter, details, EventType::wifi, capture);
    EXPECT_EQ(record["details"]["text"], text) << size;
    // k199 holds 0.25 × 199 = 49.75, which a double represents exactly, so an exact comparison
    // holds.
    EXPECT_EQ(record["details"]["k199"].get<double>(), 49.75) << size;
    EXPECT_EQ(record["write_time"], record["event_time"]) << size;
    EXPECT_DOUBLE_EQ(record["capture_time"].get<double>(), unixSeconds(capture)) << size;
    // Fields written after the details still carry the device's values.
    EXPECT_EQ(record["platform_version"], HostDevice::osVersion()) << size;
  }
}

TEST(EventRecordTest, ThirdPartyUserIdIsCarriedWhenStored) {
  TestSandbox sandbox;
  // The id is stored before the converter is created; the record built afterwards carries it.
  Tavlo::passThirdPartyUserId("host-42");
  EventToJsonConverter converter;
  EXPECT_EQ(convert(converter, {}, EventType::visit, murro::testing::testEpoch())["third_party_user_id"], "host-42");
}

TEST(EventRecordTest, SecondsFromGmtIsTheZoneOffsetAtTheCurrentInstant) {
  struct Case {
    const char* zone;
    Date now;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"UTC", dateFromUnixSeconds(1800000000.0), 0},
      {"America/New_York", dateFromUnixSeconds(1800000000.0), -18000},  // January: standard time
      {"America/New_York", dateFromUnixSeconds(1815000000.0), -14400},  // July: daylight time
      {"Asia/Kolkata", dateFromUnixSeconds(1800000000.0), 19800},
  };
  TestSandbox sandbox;
  EventToJsonConverter converter;
  for (const auto& c : cases) {
    // A zone that fails to load stops this case and prints the loader's error.
    auto zone = TzifTimeZone::load(c.zone);
    ASSERT_TRUE(zone.ok()) << zone.error();
    // The zone goes into the simulated platform and the clock is set to the case's instant, so the
    // offset is taken for that moment. One zone therefore gives -18000 (−5 h) and -14400 (−4 h) at
    // different instants, and Kolkata gives 19800 (+5.5 h).
    sandbox.sim().platform->timeZone = zone.value();
    sandbox.sim().clock->set(c.now);
    EXPECT_EQ(convert(converter, {}, EventType::visit, c.now)["seconds_from_gmt"], c.offset) << c.zone;
  }
}

TEST(EventRecordTest, ConfigIdFollowsTheAppliedConfiguration) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  // Before any configuration change the converter reports 0.
  EXPECT_EQ(converter.configId(), 0);
  Configuration withId;
  withId.id = 4711;
  converter.onConfigChange(withId);
  EXPECT_EQ(convert(converter, {}, EventType::visit, murro::testing::testEpoch())["config_id"], 4711);
  // A configuration without an id falls back to the default configuration's id, or -1 when that
  // one has none.
  converter.onConfigChange(Configuration{});
  EXPECT_EQ(converter.configId(), ConfigurationManager::defaultConfiguration().id.value_or(-1));
}

TEST(EventRecordTest, SetupRegistersTheSharedConverterWithTheConfiguration) {
  TestSandbox sandbox;
  // Setup registers the shared converter as a configuration listener, so a notification sent
  // afterwards reaches it.
  PellikSdk::setup();
  Configuration applied;
  applied.id = 77;
  ConfigurationManager::instance()->notifyAllListeners(applied);
  EXPECT_EQ(EventToJsonConverter::instance()->configId(), 77);
}

TEST(EventRecordTest, DetailValuesRoundTripThroughAStrictReader) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  // Each entry tests one hazard: characters that need escaping, multi-byte text, an integer beyond
  // 2^53 that a double would round, a whole number that must stay floating, the smallest subnormal
  // double, a negative zero, nested containers, and a key with a quote and a newline.
  const EventDetails details{
      {"quote", "say \"hi\"\\ now"},
      {"controls", std::string("a\nb\tc\r\x01\x1f", 9)},
      {"unicode", "Zürich 東京 🇺🇸"},
      {"slash", "a/b"},
      {"int", std::int64_t{-9007199254740993}},
      {"whole", 5.0},
      {"fraction", 0.1},
      {"tiny", 5e-324},
      {"negZero", -0.0},
      {"flag", false},
      {"nested", PlistDict{{"list", PlistArray{1, "two", 3.5, PlistArray{}, PlistDict{}}}}},
      {"ke\"y\n", "odd key"},
  };
  const json record = convert(converter, details, EventType::activity, murro::testing::testEpoch());
  const json& d = record["details"];
  EXPECT_EQ(d["quote"], "say \"hi\"\\ now");
  // The length 9 takes in the literal's trailing zero byte after the eight visible characters, so
  // a NUL inside the text must survive too.
  EXPECT_EQ(d["controls"], std::string("a\nb\tc\r\x01\x1f", 9));
  EXPECT_EQ(d["unicode"], "Zürich 東京 🇺🇸");
  EXPECT_EQ(d["slash"], "a/b");
  EXPECT_EQ(d["int"].get<std::int64_t>(), -9007199254740993);
  // 5.0 must be written in a form the reader parses as floating, not as the integer 5.
  EXPECT_TRUE(d["whole"].is_number_float());
  EXPECT_EQ(d["whole"].get<double>(), 5.0);
  EXPECT_EQ(d["fraction"].get<double>(), 0.1);
  EXPECT_EQ(d["tiny"].get<double>(), 5e-324);
  // Negative zero equals zero, so only the sign bit shows whether the minus sign was kept.
  EXPECT_TRUE(std::signbit(d["negZero"].get<double>()));
  EXPECT_EQ(d["flag"], false);
  EXPECT_EQ(d["nested"], (json{{"list", json::array({1, "two", 3.5, json::array(), json::object()})}}));
  EXPECT_EQ(d["ke\"y\n"], "odd key");
}

// Each case puts one value that JSON cannot hold next to a valid one. The converter returns an
// empty line instead of a partial record and records one debug event whose message joins
// location's number, 503, to the text.
TEST(EventRecordTest, UnserialisableDetailsGiveAnEmptyLineAndTheExactMessage) {
  struct Case {
    const char* name;
    PlistValue value;
  };
  const Case cases[] = {
      {"date", PlistValue(murro::testing::testEpoch())},
      {"data", PlistValue(Bytes{1, 2, 3})},
      {"nan", PlistValue(std::numeric_limits<double>::quiet_NaN())},
      {"infinity", PlistValue(-std::numeric_limits<double>::infinity())},
      {"invalid utf-8", PlistValue(std::string("ab\xC3(", 4))},
      {"surrogate", PlistValue(std::string("\xED\xA0\x80", 3))},
      {"nested deep in an array", PlistValue(PlistArray{1, PlistDict{{"when", murro::testing::testEpoch()}}})},
  };
  TestSandbox sandbox;
  EventToJsonConverter converter;
  for (const auto& c : cases) {
    // A new recorder per case, so each case counts only its own debug event.
    auto recorder = std::make_shared<RecordingEventRecorder>();
    setSharedEventRecorder(recorder);
    EXPECT_EQ(
        converter.convert(EventDetails{{"ok", 1}, {"bad", c.value}}, EventType::location, murro::testing::testEpoch()),
        "")
        << c.name;
    auto debug = recorder->ofType(EventType::debug);
    ASSERT_EQ(debug.size(), 1u) << c.name;
    EXPECT_EQ(debug[0].details.at("msg"), PlistValue("unable to convert 503event type")) << c.name;
  }
  // The shared recorder is cleared so that later tests do not write into this one.
  setSharedEventRecorder(nullptr);
}

TEST(EventRecordTest, InvalidUtf8InAKeyIsRefusedToo) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  // A key that is not valid UTF-8 is refused just as a bad value is, giving an empty line.
  EXPECT_EQ(converter.convert(EventDetails{{std::string("k\xFF", 2), 1}}, EventType::wifi, murro::testing::testEpoch()),
            "");
}

// Both ids are read from the store for every record, so each change is seen by the next record,
// whether it is built on this thread or another.
TEST(EventRecordTest, UserIdsFollowEveryChangeOfTheStoreOnEveryThread) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  const Date capture = murro::testing::testEpoch();
  auto ids = [&] {
    const json record = convert(converter, {}, EventType::visit, capture);
    return std::make_pair(record["user_id"].get<std::string>(), record["third_party_user_id"].get<std::string>());
  };
  using Ids = std::pair<std::string, std::string>;
  // With nothing stored, both ids are empty strings.
  EXPECT_EQ(ids(), Ids("", ""));
  platform().defaults->setObject(keys::kUserId, "user-1");
  EXPECT_EQ(ids(), Ids("user-1", ""));
  EXPECT_EQ(ids(), Ids("user-1", ""));
  Tavlo::passThirdPartyUserId("host-1");
  EXPECT_EQ(ids(), Ids("user-1", "host-1"));
  // Another thread's copy is its own, and sees the same changes.
  std::thread([&] { EXPECT_EQ(ids(), Ids("user-1", "host-1")); }).join();
  platform().defaults->setObject(keys::kUserId, "user-2");
  std::thread([&] { EXPECT_EQ(ids(), Ids("user-2", "host-1")); }).join();
  EXPECT_EQ(ids(), Ids("user-2", "host-1"));
  // A value that is not text reads as no id, as before.
  platform().defaults->setObject(keys::kUserId, std::int64_t{7});
  // The user id now holds an integer; the record shows an empty user id while the third-party id
  // is unaffected.
  EXPECT_EQ(ids(), Ids("", "host-1"));
  platform().defaults->removeObject(keys::kThirdPartyUserId);
  // The user id still holds 7, so once the third-party key is removed both read as empty.
  EXPECT_EQ(ids(), Ids("", ""));
}

TEST(EventRecordTest, UserIdsComeFromTheStoreInForceAfterItIsReplaced) {
  TestSandbox sandbox;
  EventToJsonConverter converter;
  const Date capture = murro::testing::testEpoch();
  platform().defaults->setObject(keys::kUserId, "first-store");
  EXPECT_EQ(convert(converter, {}, EventType::visit, capture)["user_id"], "first-store");
  auto replacement = std::make_shared<murro::testing::MemoryDefaultsStore>();
  replacement->setObject(keys::kUserId, "second-store");
  const auto previous = platform().defaults;
  // Replacing platform().defaults takes effect for the next record, and restoring the previous
  // store brings its value back.
  platform().defaults = replacement;
  EXPECT_EQ(convert(converter, {}, EventType::visit, capture)["user_id"], "second-store");
  platform().defaults = previous;
  EXPECT_EQ(convert(converter, {}, EventType::visit, capture)["user_id"], "first-store");
}
