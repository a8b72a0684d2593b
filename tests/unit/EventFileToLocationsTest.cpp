#include <gtest/gtest.h>

#include "events/EventFileToLocationsConverter.h"
#include "events/FileManager.h"
#include "platform/Platform.h"
#include "support/EventFileFixtures.h"
#include "support/TestSandbox.h"

using namespace murro;
using namespace murro::testing;

namespace {

const Date kNow = Date(std::chrono::seconds(1900000000));
constexpr std::int64_t kJan15At8 = 1800000000;  // 2027-01-15 08:00:00 UTC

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
  EXPECT_EQ(r.latitude, 41.25);
  EXPECT_EQ(r.longitude, -87.5);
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
  const Date expected = Date(std::chrono::seconds(kJan15At8));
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
      {"latitude", 40.5, true},           {"latitude", "40.5", true},        {"latitude", "40.5x", false},
      {"latitude", "nan", false},         {"latitude", true, false},          {"longitude", nullptr, false},
      {"hacc", "65", false},              {"hacc", nullptr, false},           {"vacc", "abc", false},
      {"vacc", 4, true},                  {"event_date", 5, false},           {"event_date", "yesterday", true},
      {"altitude", "1", false},           {"course", nullptr, false},         {"speed", nlohmann::json::array(), false},
      {"significant_change", "Y", true},  {"significant_change", 0, true},    {"visit", nullptr, false},
      {"visit", nlohmann::json::object(), false},                             {"correlation_id", 5, false},
      {"parent_correlation_id", nullptr, false},                              {"visit_id", 3.0, true},
      {"visit_id", 3.5, false},           {"visit_id", "3", false},           {"visit_id", 1e300, false},
      {"obfuscated", "t", true},          {"obfuscated", nullptr, false},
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
  const Case cases[] = {{true, true},  {false, false}, {1, true},     {0, false},     {2.5, true},
                        {"TRUE", true}, {"y", true},    {"T", true},   {"yes", false}, {"false", false}};
  for (const auto& c : cases) {
    const auto readings = EventFileToLocationsConverter::locationsFromText(lineWith("visit", c.value), kNow);
    ASSERT_EQ(readings.size(), 1u) << c.value.dump();
    EXPECT_EQ(readings[0].visit, c.expected) << c.value.dump();
  }
}

TEST(EventFileToLocationsTest, AnEventDateThatDoesNotParseIsNowWithoutATimestamp) {
  const auto readings = EventFileToLocationsConverter::locationsFromText(lineWith("event_date", "2027-02-30 08:00:00 +0000"), kNow);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].eventDate, kNow);
  EXPECT_FALSE(readings[0].timestamp);
}

TEST(EventFileToLocationsTest, ParsesTheRecordedDateFormAndCommonZones) {
  const Date base = *parseEventDate("2027-01-15 08:00:00 +0000");
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> offsetFromBase;
  };
  const Case cases[] = {
      {"2027-01-15 08:00:00 +0000", std::chrono::seconds(0)},
      {"2027-01-15 08:00:00 -0500", std::chrono::seconds(5 * 3600)},
      {"2027-01-15 08:00:00 GMT-05:00", std::chrono::seconds(5 * 3600)},
      {"2027-01-15 08:00:00 GMT+5:30", std::nullopt},
      {"2027-01-15 08:00:00 GMT", std::chrono::seconds(0)},
      {"2027-01-15 08:00:00 Z", std::chrono::seconds(0)},
      {"2027-01-15 08:00:00", std::nullopt},
      {"2027-01-15 24:00:00 +0000", std::nullopt},
      {"2028-02-29 08:00:00 +0000", std::chrono::seconds(0)},  // checked below
      {"2027-02-29 08:00:00 +0000", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseEventDate(c.text);
    if (std::string(c.text).rfind("2028", 0) == 0) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed - base, std::chrono::seconds(410 * 86400)) << c.text;
      continue;
    }
    ASSERT_EQ(parsed.has_value(), c.offsetFromBase.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed - base, *c.offsetFromBase) << c.text;
    }
  }
  EXPECT_EQ(base, Date(std::chrono::seconds(kJan15At8)));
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
