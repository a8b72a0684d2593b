#include <gtest/gtest.h>

#include "events/EventFileToLocationsConverter.h"
#include "events/FileManager.h"
#include "platform/Platform.h"
#include "sensing/DegreesObfuscator.h"
#include "support/DomLocationReader.h"
#include "support/EventFileFixtures.h"
#include "support/TestSandbox.h"

using namespace murro;
using namespace murro::testing;

namespace {

const Date kNow = Date(std::chrono::seconds(1900000000));
constexpr std::int64_t kLocationsJan15At8 = 1800000000;  // 2027-01-15 08:00:00 UTC

// A location line with one detail replaced (or removed, for a null value).
std::string lineWith(const std::string& key, const nlohmann::json& value) {
  auto record = nlohmann::json::parse(locationLine({}));
  if (value.is_null()) {
    record["details"].erase(key);
  } else {
    record["details"][key] = value;
  }
  return record.dump();
}

TEST(EventFileToLocationsTest, ReadsEveryFieldOfARecordedLocationLine) {
  const auto readings = EventFileToLocationsConverter::locationsFromText(
      locationLine({.latitude = 41.25, .longitude = -87.5, .hacc = 65, .visitId = 12, .obfuscated = true}), kNow);
  ASSERT_EQ(readings.size(), 1u);
  const auto& r = readings[0];
  // Written coarsened, as near home.
  EXPECT_EQ(r.latitude, DegreesObfuscator::obfuscate(41.25));
  EXPECT_EQ(r.longitude, DegreesObfuscator::obfuscate(-87.5));
  EXPECT_EQ(r.horizontalAccuracy, 65);
  EXPECT_EQ(r.verticalAccuracy, 3.5);
  EXPECT_EQ(r.altitude, 12.5);
  EXPECT_EQ(r.course, -1);
  EXPECT_EQ(r.speed, 0);
  EXPECT_FALSE(r.significantChange);
  EXPECT_TRUE(r.visit);
  EXPECT_TRUE(r.obfuscated);
  EXPECT_EQ(r.correlationId, "CORR-1");
  EXPECT_EQ(r.parentCorrelationId, "PARENT-1");
  EXPECT_EQ(r.visitId, 12);
  const Date expected = Date(std::chrono::seconds(kLocationsJan15At8));
  EXPECT_EQ(r.eventDate, expected);
  EXPECT_EQ(r.timestamp, expected);
}

// What a line's details may hold, and whether a reading comes of it.
TEST(EventFileToLocationsTest, AcceptsOrDropsALineByItsValues) {
  struct Case {
    const char* key;
    nlohmann::json value;  // null: the key is absent
    bool reading;
  };
  const Case cases[] = {
      {"latitude", 40.5, true},
      {"latitude", "40.5", true},
      {"latitude", "40.5x", false},
      {"latitude", "nan", false},
      {"latitude", true, false},
      {"longitude", nullptr, false},
      {"hacc", "65", false},
      {"hacc", nullptr, false},
      {"vacc", "abc", false},
      {"vacc", 4, true},
      {"event_date", 5, false},
      {"event_date", "yesterday", true},
      {"altitude", "1", false},
      {"course", nullptr, false},
      {"speed", nlohmann::json::array(), false},
      {"significant_change", "Y", true},
      {"significant_change", 0, true},
      {"visit", nullptr, false},
      {"visit", nlohmann::json::object(), false},
      {"correlation_id", 5, false},
      {"parent_correlation_id", nullptr, false},
      {"visit_id", 3.0, true},
      {"visit_id", 3.5, false},
      {"visit_id", 1e300, false},
      // The pull writes the id as decimal text; only plain digits are read.
      {"visit_id", "3", true},
      {"visit_id", "-3", true},
      {"visit_id", "3.0", false},
      {"visit_id", "", false},
      {"visit_id", " 3", false},
      {"visit_id", "+3", false},
      {"visit_id", "3a", false},
      {"visit_id", "9223372036854775808", false},
      // A visit id past the int64 range is no id at all: taken modulo 2^64 it
      // read as -1 or as another visit's id.
      {"visit_id", 18446744073709551615ULL, false},
      {"visit_id", 9223372036854775808ULL, false},
      {"visit_id", 9223372036854775807LL, true},
      {"obfuscated", "t", true},
      {"obfuscated", nullptr, false},
  };
  for (const auto& c : cases) {
    const auto readings = EventFileToLocationsConverter::locationsFromText(lineWith(c.key, c.value), kNow);
    EXPECT_EQ(readings.size(), c.reading ? 1u : 0u) << c.key << " = " << c.value.dump();
  }
}

TEST(EventFileToLocationsTest, BooleansMayBeNumbersOrText) {
  struct Case {
    nlohmann::json value;
    bool expected;
  };
  const Case cases[] = {{true, true},   {false, false}, {1, true},   {0, false},     {2.5, true},
                        {"TRUE", true}, {"y", true},    {"T", true}, {"yes", false}, {"false", false}};
  for (const auto& c : cases) {
    const auto readings = EventFileToLocationsConverter::locationsFromText(lineWith("visit", c.value), kNow);
    ASSERT_EQ(readings.size(), 1u) << c.value.dump();
    EXPECT_EQ(readings[0].visit, c.expected) << c.value.dump();
  }
}

// The details of a location line after "latitude", compact, as written.
constexpr std::string_view kRestOfDetails =
    R"("longitude":"-73.9967","event_date":"2027-01-15 08:00:00 +0000","hacc":10.0,"vacc":"3.5",)"
    R"("altitude":12.5,"course":-1.0,"speed":0.0,"significant_change":false,"visit":true,)"
    R"("correlation_id":"CORR-1","parent_correlation_id":"PARENT-1","visit_id":"7","obfuscated":"false")";

// A record whose details are `latitude` then the rest; `before` and `after`
// go around the details inside the record.
std::string record(std::string_view latitude, std::string_view before = "", std::string_view after = "") {
  return R"({"event_type":503,)" + std::string(before) + R"("details":{"latitude":)" + std::string(latitude) + "," +
         std::string(kRestOfDetails) + "}" + std::string(after) + R"(,"event_id":"S_1"})";
}

std::string nested(int depth, std::string_view inner) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += i % 2 ? R"({"k":)" : "[";
  out += inner;
  for (int i = depth - 1; i >= 0; --i) out += i % 2 ? "}" : "]";
  return out;
}

// Lines a strict JSON parser accepts or refuses for reasons far from the
// values read; each gives a reading (its latitude) exactly when the parsed
// document would, and then the very same reading.
TEST(EventFileToLocationsTest, ReadsTrickyLinesExactlyAsAParsedDocumentWould) {
  using namespace std::string_literals;
  const std::string good = record("40.5");
  struct Case {
    std::string line;
    std::optional<double> latitude;  // none: no reading
  };
  const Case cases[] = {
      {good, 40.5},
      {"\xEF\xBB\xBF" + good, 40.5},           // a byte order mark is skipped
      {"\xEF\xBB" + good, std::nullopt},       // but only a whole one
      {" \xEF\xBB\xBF" + good, std::nullopt},  // and only first
      {" \t\r" + good + " \r", 40.5},          // space around the record
      {R"( { "details" : { "latitude" : 1 , )" + std::string(kRestOfDetails) + " } } ", 1},
      {good + "x", std::nullopt},   // trailing garbage
      {good + "\0garbage"s, 40.5},  // a NUL ends the text for the parser
      {good + " \0"s, 40.5},
      {good.substr(0, good.size() - 1), std::nullopt},  // cut short
      {"\0"s + good, std::nullopt},
      {record("1,\"latitude\":2"), 2},                     // the last of a duplicate key counts
      {record("1", "", R"(,"details":5)"), std::nullopt},  // so does the last "details"
      {record("1", R"("details":{"latitude":9},)"), 1},
      {record("1", "", R"(,"details":{"latitude":3})"), std::nullopt},
      {R"({"details":{"l\u0061titude":5,)" + std::string(kRestOfDetails) + "}}", 5},  // escaped keys
      {R"({"d\u0065tails":{"latitude":6,)" + std::string(kRestOfDetails) + "}}", 6},
      {R"({"details":{"latitude\u0000":5,)" + std::string(kRestOfDetails) + "}}", std::nullopt},
      {record(R"("\u0034\u0030.25")"), 40.25},  // escapes decoded in read text
      {record(R"("4\/0")"), std::nullopt},
      {record("1", R"("x":"\x",)"), std::nullopt},  // bad escapes anywhere
      {record("1", R"("x":"\u12G4",)"), std::nullopt},
      {record("1", R"("x":"\udc00",)"), std::nullopt},  // a lone low surrogate
      {record("1", R"("x":"\ud800",)"), std::nullopt},  // a high one not followed by a low one
      {record("1", R"("x":"\ud800\u0041",)"), std::nullopt},
      {record("1", R"("x":"\ud83d\ude00\u0000",)"), 1},
      {record("1", "\"x\":\"\xC3\xA9\xF0\x9F\x98\x80\",", ""), 1},  // UTF-8
      {record("1", "\"x\":\"\xC0\x80\","), std::nullopt},           // overlong
      {record("1", "\"x\":\"\xED\xA0\x80\","), std::nullopt},       // an encoded surrogate
      {record("1", "\"x\":\"\xF4\x90\x80\x80\","), std::nullopt},   // past U+10FFFF
      {record("1", "\"x\":\"\xE2\x82\","), std::nullopt},           // cut short
      {record("1", "\"\xFF\":1,"), std::nullopt},                   // in a key too
      {record("1", "\"x\":\"a\tb\","), std::nullopt},               // a raw control character
      {record("1", "\"x\":\"a\0b\","s), std::nullopt},
      {record("1", "\"x\":\"\x7F\","), 1},
      {record("01"), std::nullopt},  // number forms
      {record("-0"), 0.0},           // an integer zero has no sign
      {record("-0.0"), -0.0},
      {record("1."), std::nullopt},
      {record(".5"), std::nullopt},
      {record("+1"), std::nullopt},
      {record("1e"), std::nullopt},
      {record("1E+2"), 100},
      {record("-"), std::nullopt},
      {record("1", R"("x":1e400,)"), std::nullopt},  // too large for a double, even unread
      {record("1", R"("x":-1e400,)"), std::nullopt},
      {record("1", R"("x":1.797693134862315808e308,)"), std::nullopt},
      {record("1", R"("x":1.7976931348623158e308,)"), 1},  // rounds down to the largest double
      {record("1", "\"x\":1" + std::string(309, '0') + ","), std::nullopt},
      {record("1", "\"x\":0." + std::string(700, '0') + "1e309,"), 1},
      {record("1e-400"), 0},  // too small: zero
      {record("-1e-400"), -0.0},
      {record("2.5e-324"), 4.9406564584124654e-324},
      {record("12345678901234567890123"), 1.2345678901234568e22},  // past 64 bits: a double
      {record("true"), std::nullopt},                              // literals
      {record("tru"), std::nullopt},
      {record("1", R"("x":nul,)"), std::nullopt},
      {record("1", R"("x":truex,)"), std::nullopt},
      {record("1", R"("x":[1,{"a":[true,false,null,"]}"]}],)"), 1},  // nested values, skipped
      {record("1", "\"x\":" + nested(3000, "0") + ","), 1},
      {record("1", "\"x\":" + nested(2999, "") + ","), 1},
      {record("1", "\"x\":" + nested(3000, "0").substr(1) + ","), std::nullopt},
      {record("1", R"("x":[1,],)"), std::nullopt},
      {record("1", R"("x":{"a"},)"), std::nullopt},
      {record("1", R"("x":{,},)"), std::nullopt},
      {record("1", R"("x":[}],)"), std::nullopt},
      {record("[1]"), std::nullopt},
      {record(R"({"latitude":1})"), std::nullopt},
      {R"({"details":{}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["details"])", std::nullopt},  // not an object
      {R"("details")", std::nullopt},
      {R"({"details":{"latitude":1,)" + std::string(kRestOfDetails) + "},}", std::nullopt},
      {R"({"details":{"latitude":1,)" + std::string(kRestOfDetails) + "}}}", std::nullopt},
      {R"({"details":{"latitude":1 )" + std::string(kRestOfDetails) + "}}", std::nullopt},
      {R"({'details':1})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto readings = EventFileToLocationsConverter::locationsFromText(c.line, kNow);
    const auto reference = dom_reference::locationsFromText(c.line, kNow);
    ASSERT_EQ(readings.size(), c.latitude ? 1u : 0u) << c.line;
    EXPECT_TRUE(dom_reference::sameReadings(readings, reference)) << c.line;
    if (c.latitude) {
      EXPECT_TRUE(dom_reference::sameBits(readings[0].latitude, *c.latitude)) << c.line;
    }
  }
}

// Values of the keys read, in forms a foreign writer might use, each read as
// the parsed document reads it (or refused as it refuses them).
TEST(EventFileToLocationsTest, ReadsValueFormsExactlyAsAParsedDocumentWould) {
  const char* keys[] = {"latitude", "hacc", "vacc", "significant_change", "visit_id", "correlation_id", "event_date"};
  const char* values[] = {
      "0",
      "-0",
      "-0.0",
      "7",
      "-7",
      "2.5",
      "1e2",
      "1E-2",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "9.2e18",
      "9.1e18",
      "3.0",
      "true",
      "false",
      "null",
      "[]",
      "{}",
      R"("")",
      R"("1e3")",
      R"(" 1")",
      R"("1 ")",
      R"("+1")",
      R"("0x10")",
      R"("12")",
      R"("-12")",
      R"("007")",
      R"("-")",
      R"("9223372036854775807")",
      R"("9223372036854775808")",
      R"("inf")",
      R"("-nan")",
      R"("1e400")",
      R"("1e-400")",
      R"("T")",
      R"("tRuE")",
      R"("Y")",
      R"("yes")",
      R"("t\u0000")",
      R"("\u0074")",
      R"("\t")",
      R"("A\u00e9\ud83d\ude00")",
      R"("a\"b\\c\/d")",
      R"("2027-01-15 08:00:00 \u002b0000")",
      R"("2027-01-15 08:00:00 -05:00")",
  };
  std::size_t read = 0;
  for (const char* key : keys) {
    for (const char* value : values) {
      auto line = nlohmann::json::parse(locationLine({})).dump();
      const std::string needle = "\"" + std::string(key) + "\":";
      const auto at = line.find(needle) + needle.size();
      const auto end = line.find_first_of(",}", line[at] == '"' ? line.find('"', at + 1) : at);
      line.replace(at, end - at, value);
      const auto readings = EventFileToLocationsConverter::locationsFromText(line, kNow);
      const auto reference = dom_reference::locationsFromText(line, kNow);
      EXPECT_TRUE(dom_reference::sameReadings(readings, reference))
          << line << ": " << readings.size() << " read, " << reference.size() << " expected";
      read += readings.size();
    }
  }
  EXPECT_GT(read, std::size(keys) * 5) << "most forms are refused: the comparison shows little";
}

TEST(EventFileToLocationsTest, AnEventDateThatDoesNotParseIsNowWithoutATimestamp) {
  const auto readings =
      EventFileToLocationsConverter::locationsFromText(lineWith("event_date", "2027-02-30 08:00:00 +0000"), kNow);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].eventDate, kNow);
  EXPECT_FALSE(readings[0].timestamp);
}

TEST(EventFileToLocationsTest, SkipsTruncatedForeignAndEmptyLinesAndKeepsFileOrder) {
  const std::string good1 = locationLine({.latitude = 1});
  const std::string good2 = locationLine({.latitude = 2});
  const std::string text = "\n" + good1 + "garbage {\n" + R"({"details": 5})" + "\n" + R"([1,2,3])" + "\n" +
                           otherEventLine() + good2.substr(0, good2.size() / 2) + "\n" + good2 +
                           good2.substr(0, good2.size() - 10);  // cut short, no line feed
  const auto readings = EventFileToLocationsConverter::locationsFromText(text, kNow);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].latitude, 1);
  EXPECT_EQ(readings[1].latitude, 2);
}

TEST(EventFileToLocationsTest, AFileThatCannotBeReadGivesNoReadings) {
  TestSandbox sandbox;
  EventFileToLocationsConverter converter(std::make_shared<FileManager>(platform().files));
  EXPECT_TRUE(converter.convertFileToLocations(sandbox.dir() + "/absent.log").empty());
  EXPECT_TRUE(converter.convertFileToLocations(sandbox.dir()).empty()) << "a directory";
}

}  // namespace
