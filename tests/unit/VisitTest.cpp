// The visit record: derived type, equality, event details, its JSON form and
// the last geofence-triggered visit kept in the defaults store.
#include "visits/Visit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/DefaultsKeys.h"
#include "support/TestSandbox.h"
#include "visits/LastGeofenceVisit.h"

namespace murro {
namespace {

using std::chrono::seconds;

// The half second lets tests tell which forms keep fractions: JSON keeps them, and the formatted
// details drop them.
const Date kArrival = dateFromUnixSeconds(1800000000.5);  // 2027-01-15 08:00:00.5 UTC
const Date kDeparture = kArrival + seconds(3600);

Visit departure() {
  return Visit(40.7128, -74.006, 65.5, kArrival, kDeparture, "corr-1", "17", "parent-1", true, false,
               kDeparture + seconds(2), false);
}
// The same visit without a departure, which makes its type arrival.
Visit arrival() {
  Visit v = departure();
  v.departureDate = Visit::noDeparture;
  return v;
}

TEST(VisitTest, TypeFollowsTheDepartureDate) {
  EXPECT_EQ(arrival().type(), VisitType::arrival);
  EXPECT_EQ(departure().type(), VisitType::departure);
  // These enum values are the numbers stored in the type column and written to JSON.
  EXPECT_EQ(static_cast<int>(VisitType::arrival), 1);
  EXPECT_EQ(static_cast<int>(VisitType::departure), 2);
  // 4001-01-01 00:00:00 UTC, the distant future.
  EXPECT_EQ(referenceSeconds(Visit::noDeparture), 63113904000.0);
}

TEST(VisitTest, EqualityIgnoresDatesAndFakenessButNotTheRest) {
  const Visit base = departure();
  Visit sameButDates = base;
  sameButDates.arrivalDate += seconds(5);
  sameButDates.departureDate += seconds(5);
  sameButDates.eventDate += seconds(5);
  sameButDates.isFake = true;
  EXPECT_EQ(sameButDates, base);
  // Equal visits must hash equal, or unordered containers would treat them as different keys.
  EXPECT_EQ(std::hash<Visit>()(sameButDates), std::hash<Visit>()(base));

  struct Case {
    const char* name;
    void (*change)(Visit&);
  };
  const Case cases[] = {
      {"latitude", [](Visit& v) { v.latitude += 1e-9; }},
      {"longitude", [](Visit& v) { v.longitude = 0; }},
      {"accuracy", [](Visit& v) { v.accuracy = 10; }},
      {"type", [](Visit& v) { v.departureDate = Visit::noDeparture; }},
      {"correlationId", [](Visit& v) { v.correlationId = "other"; }},
      {"visitId", [](Visit& v) { v.visitId = "18"; }},
      {"parentCorrelationId", [](Visit& v) { v.parentCorrelationId = ""; }},
      {"obfuscated", [](Visit& v) { v.obfuscated = false; }},
      {"precise", [](Visit& v) { v.precise = true; }},
  };
  // Each case changes one compared member on a fresh copy. Even a 1e-9 latitude change breaks
  // equality, so coordinates are compared exactly. Type is changed through departureDate because
  // it is derived from it.
  for (const auto& c : cases) {
    Visit changed = base;
    c.change(changed);
    EXPECT_FALSE(changed == base) << c.name;
  }
}

TEST(VisitTest, DetailsCarryTextNumbersFormattedDatesAndADepartureOnlyOnceDeparted) {
  testing::TestSandbox sandbox;
  const EventDetails d = departure().getDetails();
  const EventDetails expected{
      {"visit_id", "17"},
      {"parent_correlation_id", "parent-1"},
      {"correlation_id", "corr-1"},
      {"latitude", "40.7128"},
      {"longitude", "-74.006"},
      {"accuracy", "65.5"},
      {"arrival", "2027-01-15 08:00:00 +0000"},
      {"obfuscated", true},
      {"type", "Departure"},
      {"precise", false},
      {"departure", "2027-01-15 09:00:00 +0000"},
  };
  // Numbers become text, booleans stay booleans, and dates are whole seconds in UTC, which drops
  // kArrival's half second.
  EXPECT_EQ(d, expected);

  Visit a = arrival();
  // Latitude 40 must print as "40.0", not "40".
  a.latitude = 40;
  const EventDetails ad = a.getDetails();
  // An arrival has no departure key at all, not an empty one.
  EXPECT_EQ(ad.count("departure"), 0u);
  EXPECT_EQ(ad.at("type"), PlistValue("Arrival"));
  EXPECT_EQ(ad.at("latitude"), PlistValue("40.0"));
}

TEST(VisitTest, JsonCarriesAllFourteenMembersWithReferenceDateSeconds) {
  auto encoded = arrival().encodeJson();
  ASSERT_TRUE(encoded.ok());
  const auto json = nlohmann::json::parse(encoded.value());
  // The fourteen members include noDeparture and type, which are derived rather than set per
  // visit.
  EXPECT_EQ(json.size(), 14u);
  EXPECT_EQ(json.at("noDeparture"), 63113904000.0);
  EXPECT_EQ(json.at("departureDate"), 63113904000.0);
  // Dates are seconds since the reference date, with the fraction kept: 1800000000.5 minus
  // 978307200 gives 821692800.5.
  EXPECT_EQ(json.at("arrivalDate"), 1800000000.5 - 978307200);
  EXPECT_EQ(json.at("type"), 1);
  EXPECT_EQ(json.at("latitude"), 40.7128);
  EXPECT_EQ(json.at("visitId"), "17");
  EXPECT_EQ(json.at("obfuscated"), true);
  EXPECT_EQ(json.at("isFake"), false);
}

TEST(VisitTest, JsonRoundTripKeepsEveryMemberIncludingDatesAndFakeness) {
  // Both types go through the round trip, each marked fake to show that isFake survives it.
  for (Visit original : {arrival(), departure()}) {
    original.isFake = true;
    auto decoded = Visit::decodeJson(original.encodeJson().value());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Visit& v = decoded.value();
    // == ignores dates and isFake, so those are compared one by one below.
    EXPECT_EQ(v, original);
    EXPECT_EQ(v.type(), original.type());
    EXPECT_EQ(v.arrivalDate, original.arrivalDate);
    EXPECT_EQ(v.departureDate, original.departureDate);
    EXPECT_EQ(v.eventDate, original.eventDate);
    EXPECT_TRUE(v.isFake);
  }
}

TEST(VisitTest, DecodingRequiresEveryMemberButNoDepartureWithItsJsonType) {
  const nlohmann::json good = nlohmann::json::parse(departure().encodeJson().value());
  struct Case {
    const char* name;
    void (*change)(nlohmann::json&);
    bool decodes;
  };
  // noDeparture may be missing or of any kind, and coordinates may be JSON integers. Every other
  // member must be present with its own JSON type, type must be exactly 1 or 2, and dates must be
  // finite and representable.
  const Case cases[] = {
      {"noDeparture missing", [](nlohmann::json& j) { j.erase("noDeparture"); }, true},
      {"noDeparture of another kind", [](nlohmann::json& j) { j["noDeparture"] = "soon"; }, true},
      {"integer coordinates", [](nlohmann::json& j) { j["latitude"] = 40; }, true},
      {"latitude missing", [](nlohmann::json& j) { j.erase("latitude"); }, false},
      {"accuracy as text", [](nlohmann::json& j) { j["accuracy"] = "65.5"; }, false},
      {"visitId as a number", [](nlohmann::json& j) { j["visitId"] = 17; }, false},
      {"precise as a number", [](nlohmann::json& j) { j["precise"] = 1; }, false},
      {"isFake missing", [](nlohmann::json& j) { j.erase("isFake"); }, false},
      {"type missing", [](nlohmann::json& j) { j.erase("type"); }, false},
      {"type 3", [](nlohmann::json& j) { j["type"] = 3; }, false},
      {"type 1.5", [](nlohmann::json& j) { j["type"] = 1.5; }, false},
      {"eventDate null", [](nlohmann::json& j) { j["eventDate"] = nullptr; }, false},
      {"a date beyond any calendar", [](nlohmann::json& j) { j["arrivalDate"] = 1e300; }, false},
  };
  for (const auto& c : cases) {
    nlohmann::json j = good;
    c.change(j);
    EXPECT_EQ(Visit::decodeJson(j.dump()).ok(), c.decodes) << c.name;
  }
  for (const char* text : {"", "null", "[]", "{}", "{\"latitude\":", "\"visit\""})
    EXPECT_FALSE(Visit::decodeJson(text).ok()) << text;
}

TEST(VisitTest, TheDecodedTypeAndNoDepartureComeFromTheVisitNotFromTheText) {
  nlohmann::json j = nlohmann::json::parse(departure().encodeJson().value());
  j["type"] = 1;  // claims arrival, but the visit has departed
  // Both of these values are ignored on decoding.
  j["noDeparture"] = 0.0;
  auto v = Visit::decodeJson(j.dump());
  ASSERT_TRUE(v.ok());
  // Type follows the decoded departure date, not the claimed 1.
  EXPECT_EQ(v.value().type(), VisitType::departure);
  EXPECT_EQ(nlohmann::json::parse(v.value().encodeJson().value()).at("noDeparture"), 63113904000.0);
}

TEST(VisitTest, AVisitWithANonFiniteNumberOrBrokenTextHasNoJsonForm) {
  Visit nan = departure();
  nan.accuracy = std::nan("");
  // JSON has no NaN or infinity, so encoding fails instead of producing text.
  EXPECT_FALSE(nan.encodeJson().ok());
  Visit inf = departure();
  inf.latitude = INFINITY;
  EXPECT_FALSE(inf.encodeJson().ok());
  Visit broken = departure();
  broken.visitId = "\xff\xfe";
  // Bytes that are not valid UTF-8 cannot become a JSON string either.
  EXPECT_FALSE(broken.encodeJson().ok());
}

TEST(VisitTest, LastVisitIsKeptAsJsonDataAndReadsBackAsNoneWhenAbsentNullOrBroken) {
  testing::TestSandbox sandbox;
  auto defaults = sandbox.sim().platform->defaults;
  // A fresh sandbox has nothing stored under the key.
  EXPECT_EQ(LastGeofenceVisit::load(), std::nullopt);

  LastGeofenceVisit::store(departure());
  // The visit is kept as a data value holding JSON text, whose visitId can be read straight from
  // the bytes.
  auto stored = defaults->dataForKey(keys::kLastGeofenceTriggeredVisit);
  ASSERT_TRUE(stored);
  EXPECT_EQ(nlohmann::json::parse(stored->begin(), stored->end()).at("visitId"), "17");
  ASSERT_TRUE(LastGeofenceVisit::load());
  EXPECT_EQ(*LastGeofenceVisit::load(), departure());

  // A visit without a JSON form leaves the stored one in place.
  Visit nan = arrival();
  nan.latitude = std::nan("");
  LastGeofenceVisit::store(nan);
  // The failed store left the earlier visit in place.
  EXPECT_EQ(LastGeofenceVisit::load(), departure());

  LastGeofenceVisit::store(std::nullopt);
  stored = defaults->dataForKey(keys::kLastGeofenceTriggeredVisit);
  ASSERT_TRUE(stored);
  // Storing nullopt writes the JSON literal null rather than removing the key, and load reads it
  // back as none.
  EXPECT_EQ(std::string(stored->begin(), stored->end()), "null");
  EXPECT_EQ(LastGeofenceVisit::load(), std::nullopt);

  // Truncated JSON data, a string and an integer under the key all load as none instead of
  // failing.
  for (const PlistValue& junk : {PlistValue(Bytes{'{', '"'}), PlistValue("not data"), PlistValue(std::int64_t{5})}) {
    defaults->setObject(keys::kLastGeofenceTriggeredVisit, junk);
    EXPECT_EQ(LastGeofenceVisit::load(), std::nullopt);
  }
}

}  // namespace
}  // namespace murro
