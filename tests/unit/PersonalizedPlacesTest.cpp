// Locations, personalized places and their repository: the geodesic maths,
// the archive forms, and how the identification service's answer changes
// what is stored.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"
#include "support/MemoryDefaultsStore.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"
#include "visits/Location.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace murro {
namespace {

using testing::MemoryDefaultsStore;
using testing::RecordingEventRecorder;
using testing::TestSandbox;

TEST(LocationTest, DistancesAreWgs84Geodesics) {
  // One degree of longitude on the equator: the ellipsoid's equatorial
  // radius times pi / 180, not the sphere's.
  EXPECT_NEAR(Location(0, 0).distanceFromLocation(Location(0, 1)), 111319.490793, 1e-4);
  // Geodesic (not great-circle) distance San Francisco - New York.
  const Location sf(37.7749, -122.4194), ny(40.7128, -74.0060);
  // Within 200 metres of the ellipsoidal figure. The distance is symmetric, and a point's distance
  // to itself is exactly zero.
  EXPECT_NEAR(sf.getDistance(ny), 4139145.0, 200.0);
  EXPECT_DOUBLE_EQ(sf.getDistance(ny), ny.getDistance(sf));
  EXPECT_EQ(sf.getDistance(sf), 0);
  // Off the globe there is no distance, and no threshold test passes.
  EXPECT_TRUE(std::isnan(Location(91, 0).getDistance(sf)));
  EXPECT_TRUE(std::isnan(Location(NAN, 0).getDistance(sf)));
}

// This uses a spherical radius of 6371000 m, not the ellipsoid. 111195.0797 / 6371000 is about
// 0.0174533 rad, which times 57.2958 is one degree, so latitude 10 becomes 11 and the longitude
// stays 20.
TEST(LocationTest, AddingMetresToTheLatitudeMovesAlongTheSphere) {
  const Location moved = Location(10, 20).addMetersToLatitude(111195.0797);
  EXPECT_NEAR(moved.latitude, 11.0, 1e-5);
  EXPECT_DOUBLE_EQ(moved.latitude, 10 + 111195.0797 / 6371000.0 * 57.29577951308232);
  EXPECT_EQ(moved.longitude, 20);
  EXPECT_NEAR(Location(10, 20).addMetersToLatitude(-111195.0797).latitude, 9.0, 1e-5);
}

// An empty list gives nullopt. The points 0.01 east and 0.01 west are equally far away, and the
// first one listed wins.
TEST(LocationTest, TheClosestLocationKeepsTheEarlierOnATie) {
  const Location centre(0, 0);
  EXPECT_EQ(centre.getClosestLatLng({}), std::nullopt);
  const auto tie = centre.getClosestLatLng({Location(0, 0.01), Location(0, -0.01), Location(0, 0.02)});
  ASSERT_TRUE(tie);
  EXPECT_TRUE(tie->equals(Location(0, 0.01)));
  // 0.005 degrees of latitude is closer than 0.01 of longitude, and the nearest point wins
  // whatever its position in the list.
  const auto nearest = centre.getClosestLatLng({Location(0, 0.02), Location(0.005, 0), Location(0, 0.01)});
  ASSERT_TRUE(nearest);
  EXPECT_TRUE(nearest->equals(Location(0.005, 0)));
  // A first element with no distance gives way to a real one.
  const auto skipsNan = centre.getClosestLatLng({Location(NAN, 0), Location(0, 0.3)});
  ASSERT_TRUE(skipsNan);
  EXPECT_TRUE(skipsNan->equals(Location(0, 0.3)));
}

// The parsed object must equal exactly these two keys. An extra field, or a corrected key
// spelling, fails the test.
TEST(LocationTest, TheDescriptionIsJsonWithTheLongtitudeKey) {
  TestSandbox sandbox;
  const auto json = nlohmann::json::parse(Location(1, 2).description());
  EXPECT_EQ(json, (nlohmann::json{{"latitude", 1.0}, {"longtitude", 2.0}}));
}

TEST(LocationTest, ArchivedCoordinatesReadBackFromAnyNumberAndOtherwiseAsZero) {
  const Location original(37.7749, -122.4194);
  const auto back = Location::fromArchive(original.toArchive());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->equals(original));

  // A record of class Location: the integer latitude 12 reads as 12, while the text "13.5" is not
  // converted and reads as 0.
  PlistDict record = keyed_archive::record("Location");
  record["latitude"] = std::int64_t{12};
  record["longitude"] = "13.5";  // text is not a number
  const auto mixed = Location::fromArchive(PlistValue(record));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->latitude, 12);
  EXPECT_EQ(mixed->longitude, 0);
  // A record of another class, or a plain number, gives nullopt rather than a location at the
  // origin.
  EXPECT_EQ(Location::fromArchive(PlistValue(keyed_archive::record("Other"))), std::nullopt);
  EXPECT_EQ(Location::fromArchive(PlistValue(3.0)), std::nullopt);
}

// Only the integer 2 maps to work. Other integers, the string "2" and a missing type entry all
// give home.
TEST(PersonalizedPlaceTest, ArchivedTypeTwoIsWorkAndAnythingElseHome) {
  TestSandbox sandbox;
  struct Case {
    std::optional<PlistValue> storedType;
    PersonalizedPlaceType expected;
  };
  const Case cases[] = {
      {PlistValue(std::int64_t{2}), PersonalizedPlaceType::work},
      {PlistValue(std::int64_t{1}), PersonalizedPlaceType::home},
      {PlistValue(std::int64_t{3}), PersonalizedPlaceType::home},
      {PlistValue(std::int64_t{0}), PersonalizedPlaceType::home},
      {PlistValue("2"), PersonalizedPlaceType::home},
      {std::nullopt, PersonalizedPlaceType::home},
  };
  for (const auto& c : cases) {
    // Starts from a real archived home place and changes only its type entry, so no other field
    // affects the result.
    PlistDict record = *PersonalizedPlace(Location(1, 2), 50, PersonalizedPlaceType::home).toArchive().asDict();
    if (c.storedType)
      record["personalizedPlaceType"] = *c.storedType;
    else
      record.erase("personalizedPlaceType");
    const auto place = PersonalizedPlace::fromArchive(PlistValue(record));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->personalizedPlaceType(), c.expected);
  }
}

TEST(PersonalizedPlaceTest, DecodingNeverFailsOnAPlaceRecordAndRoundTrips) {
  TestSandbox sandbox;
  const PersonalizedPlace work(Location(40.7128, -74.006), 120.5, PersonalizedPlaceType::work);
  const auto back = PersonalizedPlace::fromArchive(work.toArchive());
  ASSERT_TRUE(back);
  // The round trip keeps location, radius and type equal, and a work place describes itself as
  // "Work".
  EXPECT_TRUE(*back == work);
  EXPECT_EQ(back->description(), "Work");

  // A PersonalizedPlace record whose location has the wrong class, and which has no radius or
  // type, still decodes to the origin, radius 0 and home.
  PlistDict bare = keyed_archive::record("PersonalizedPlace");
  bare["location"] = PlistValue(keyed_archive::record("NotALocation"));
  const auto defaulted = PersonalizedPlace::fromArchive(PlistValue(bare));
  ASSERT_TRUE(defaulted);
  EXPECT_TRUE(defaulted->location().equals(Location(0, 0)));
  EXPECT_EQ(defaulted->radius(), 0);
  EXPECT_EQ(defaulted->personalizedPlaceType(), PersonalizedPlaceType::home);
  // A Location archive is not a PersonalizedPlace record, so decoding it gives nullopt.
  EXPECT_EQ(PersonalizedPlace::fromArchive(Location(1, 2).toArchive()), std::nullopt);
}

// Equality compares location exactly, along with radius and type, so a longitude differing by 1e-7
// already breaks it. Only type codes 1 and 2 have names; any other code reads "Unknown".
TEST(PersonalizedPlaceTest, EqualityDetailsAndTypeTexts) {
  const PersonalizedPlace home(Location(1, 2), 30, PersonalizedPlaceType::home);
  EXPECT_TRUE(home == PersonalizedPlace(Location(1, 2), 30, PersonalizedPlaceType::home));
  EXPECT_FALSE(home == PersonalizedPlace(Location(1, 2.0000001), 30, PersonalizedPlaceType::home));
  EXPECT_FALSE(home == PersonalizedPlace(Location(1, 2), 31, PersonalizedPlaceType::home));
  EXPECT_FALSE(home == PersonalizedPlace(Location(1, 2), 30, PersonalizedPlaceType::work));
  EXPECT_EQ(
      home.details(),
      (EventDetails{{"personalType", "Home"}, {"personalRadius", 30.0}, {"personalLat", 1.0}, {"personalLon", 2.0}}));
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(1), "Home");
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(2), "Work");
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(0), "Unknown");
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(7), "Unknown");
}

// --- the repository -------------------------------------------------------

const char* kAnswer = R"({"home": {"latitude": 37.77, "longitude": -122.42, "radius": 80},
                          "work": {"latitude": 37.79, "longitude": -122.40, "radius": 120}})";

// Each rig gets a fresh in-memory defaults store and event recorder, so stored places and events
// never carry over between tests.
struct RepositoryRig {
  TestSandbox sandbox;
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::shared_ptr<RecordingEventRecorder> events = std::make_shared<RecordingEventRecorder>();
  PersonalizedPlacesRepository repository{defaults, events};

  RepositoryRig() { setSharedEventRecorder(events); }
  ~RepositoryRig() { setSharedEventRecorder(nullptr); }

  std::vector<std::string> traces() const {
    std::vector<std::string> out;
    for (const auto& e : events->ofType(EventType::debug)) out.push_back(*e.details.at("msg").asString());
    return out;
  }

  // "Home:FirstTimeInsert" per identified-place event, in order.
  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& e : events->ofType(EventType::personalizedPlaceIdentified))
      out.push_back(*e.details.at("placeType").asString() + ":" + *e.details.at("replacementType").asString());
    return out;
  }
  std::optional<PersonalizedPlace> stored(PersonalizedPlaceType type) {
    // A fresh repository reads what the store holds, not a cache.
    auto places = PersonalizedPlacesRepository(defaults, events).getPlaces(type);
    // A type may hold at most one place. Reading more would mean the repository stored duplicates.
    EXPECT_LE(places.size(), 1u);
    if (places.empty()) return std::nullopt;
    return places.front();
  }
};

// Each case applies its earlier answers first. It then checks only the events the final answer
// adds, and what the store holds afterwards.
struct AnswerCase {
  const char* name;
  std::vector<std::string> earlierAnswers;
  std::string answer;
  std::vector<std::string> expectedOutcomes;  // of `answer` alone
  std::optional<PersonalizedPlace> expectedHome;
  std::optional<PersonalizedPlace> expectedWork;
};

const PersonalizedPlace kHomePlace(Location(37.77, -122.42), 80, PersonalizedPlaceType::home);
const PersonalizedPlace kWork(Location(37.79, -122.40), 120, PersonalizedPlaceType::work);
const PersonalizedPlace kMovedWork(Location(37.80, -122.41), 120, PersonalizedPlaceType::work);

// An answer without a work key, with work null, that is not JSON, or whose top level is not an
// object changes nothing and records no events, even when home differs. An empty or non-object
// place, a coordinate given as text, a missing radius or a centre off the globe removes that place
// with an Error event. Booleans read as 1 and 0.
const AnswerCase kAnswerCases[] = {
    {"FirstAnswerInsertsBoth", {}, kAnswer, {"Home:FirstTimeInsert", "Work:FirstTimeInsert"}, kHomePlace, kWork},
    {"SameAnswerChangesNothing", {kAnswer}, kAnswer, {"Home:NoChange", "Work:NoChange"}, kHomePlace, kWork},
    {"MovedWorkIsOverwritten",
     {kAnswer},
     R"({"home": {"latitude": 37.77, "longitude": -122.42, "radius": 80},
         "work": {"latitude": 37.80, "longitude": -122.41, "radius": 120}})",
     {"Home:NoChange", "Work:Overwritten"},
     kHomePlace,
     kMovedWork},
    {"WorkWithoutRadiusIsRemoved",
     {kAnswer},
     R"({"home": {"latitude": 37.77, "longitude": -122.42, "radius": 80},
         "work": {"latitude": 37.79, "longitude": -122.40}})",
     {"Home:NoChange", "Work:Error"},
     kHomePlace,
     std::nullopt},
    {"OnlyHomeChangesNothing",
     {kAnswer},
     R"({"home": {"latitude": 1, "longitude": 2, "radius": 3}})",
     {},
     kHomePlace,
     kWork},
    {"NullWorkChangesNothing",
     {kAnswer},
     R"({"home": {"latitude": 1, "longitude": 2, "radius": 3}, "work": null})",
     {},
     kHomePlace,
     kWork},
    {"NotJsonChangesNothing", {kAnswer}, R"({"home": {"latitude": 1,)", {}, kHomePlace, kWork},
    {"JsonNullChangesNothing", {kAnswer}, "null", {}, kHomePlace, kWork},
    {"TopLevelFragmentChangesNothing", {kAnswer}, "42", {}, kHomePlace, kWork},
    {"EmptyPlacesRemoveBoth",
     {kAnswer},
     R"({"home": {}, "work": {}})",
     {"Home:Error", "Work:Error"},
     std::nullopt,
     std::nullopt},
    {"PlaceThatIsNoObjectIsAnError",
     {},
     R"({"home": [1, 2, 3], "work": "x"})",
     {"Home:Error", "Work:Error"},
     std::nullopt,
     std::nullopt},
    {"TextNumbersAreMissing",
     {},
     R"({"home": {"latitude": "37.77", "longitude": -122.42, "radius": 80}, "work": {"latitude": 37.79, "longitude": -122.40, "radius": 120}})",
     {"Home:Error", "Work:FirstTimeInsert"},
     std::nullopt,
     kWork},
    {"BooleansReadAsOneOrZero",
     {},
     R"({"home": {"latitude": true, "longitude": false, "radius": true}, "work": {}})",
     {"Home:FirstTimeInsert", "Work:Error"},
     PersonalizedPlace(Location(1, 0), 1, PersonalizedPlaceType::home),
     std::nullopt},
    // A centre off the globe would make "near home" match nothing.
    {"CentreOffTheGlobeIsAnError",
     {kAnswer},
     R"({"home": {"latitude": 137.77, "longitude": -122.42, "radius": 80}, "work": {"latitude": 37.79, "longitude": -222.40, "radius": 120}})",
     {"Home:Error", "Work:Error"},
     std::nullopt,
     std::nullopt},
};

class RepositoryAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RepositoryAnswerTest, AnswerChangesStoreAndRecordsOutcomes) {
  const AnswerCase& c = GetParam();
  RepositoryRig rig;
  // The outcome count is taken after the earlier answers, so the slice below holds only the final
  // answer's events.
  for (const auto& earlier : c.earlierAnswers) rig.repository.updatePersonalizedPlaces(earlier);
  const std::size_t before = rig.outcomes().size();
  rig.repository.updatePersonalizedPlaces(c.answer);
  const auto all = rig.outcomes();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expectedOutcomes);
  const auto home = rig.stored(PersonalizedPlaceType::home);
  const auto work = rig.stored(PersonalizedPlaceType::work);
  EXPECT_EQ(home.has_value(), c.expectedHome.has_value());
  if (home && c.expectedHome) {
    EXPECT_TRUE(*home == *c.expectedHome);
  }
  EXPECT_EQ(work.has_value(), c.expectedWork.has_value());
  if (work && c.expectedWork) {
    EXPECT_TRUE(*work == *c.expectedWork);
  }
  // The answering repository agrees with the store.
  EXPECT_EQ(rig.repository.getPlaces(PersonalizedPlaceType::home).size(), c.expectedHome ? 1u : 0u);
  EXPECT_EQ(rig.repository.getPlaces(PersonalizedPlaceType::work).size(), c.expectedWork ? 1u : 0u);
}

// Each instance is named after its case's name field, which must therefore be a valid, unique test
// name.
INSTANTIATE_TEST_SUITE_P(Answers, RepositoryAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RepositoryTest, AnEmptyStoreHasNoPlaces) {
  RepositoryRig rig;
  EXPECT_TRUE(rig.repository.getPlaces(PersonalizedPlaceType::home).empty());
  EXPECT_TRUE(rig.repository.getPlaces(PersonalizedPlaceType::work).empty());
}

TEST(RepositoryTest, PlacesAreStoredAsKeyedArchivesUnderTheirKeys) {
  RepositoryRig rig;
  rig.repository.updatePersonalizedPlaces(kAnswer);
  const auto home = rig.defaults->getObjectMurro(PersonalizedPlacesRepository::HomeKey);
  ASSERT_TRUE(home);
  EXPECT_EQ(keyed_archive::className(*home), "PersonalizedPlace");
  const PlistDict& record = *home->asDict();
  // The radius is stored as the double 80.0 although the answer gave the integer 80. Home's type
  // is stored as the integer 1.
  EXPECT_EQ(record.at("radius"), PlistValue(80.0));
  EXPECT_EQ(record.at("personalizedPlaceType"), PlistValue(std::int64_t{1}));
  EXPECT_EQ(keyed_archive::className(record.at("location")), "Location");
  EXPECT_TRUE(rig.defaults->getObjectMurro(PersonalizedPlacesRepository::WorkKey));
}

TEST(RepositoryTest, ARepositoryThatHasReadAPlaceSeesAnotherRepositoryMoveOrRemoveIt) {
  // The coordinate coarsener keeps its own repository for the life of the
  // process; it must not go on coarsening around a home the service moved.
  RepositoryRig rig;
  rig.repository.updatePersonalizedPlaces(kAnswer);
  PersonalizedPlacesRepository reader(rig.defaults, rig.events);
  ASSERT_EQ(reader.getPlaces(PersonalizedPlaceType::home).size(), 1u);

  // This write goes through rig.repository, not through reader, yet reader's next read must show
  // the new centre at 40, -100.
  rig.repository.updatePersonalizedPlaces(R"({"home": {"latitude": 40.0, "longitude": -100.0, "radius": 80},
                                              "work": {"latitude": 37.79, "longitude": -122.40, "radius": 120}})");
  const auto moved = reader.getPlaces(PersonalizedPlaceType::home);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved.front().location().equals(Location(40.0, -100.0)));

  // Empty places remove home from the store, and reader then sees no home at all.
  rig.repository.updatePersonalizedPlaces(R"({"home": {}, "work": {}})");
  EXPECT_TRUE(reader.getPlaces(PersonalizedPlaceType::home).empty());
}

TEST(RepositoryTest, WritesToOtherKeysCostTheReaderNoDecoding) {
  // The coarsener asks for home on every coordinate, while the SDK writes the
  // defaults store all the time; each decode also writes a trace line.
  RepositoryRig rig;
  rig.repository.updatePersonalizedPlaces(kAnswer);
  PersonalizedPlacesRepository reader(rig.defaults, rig.events);
  // Counts debug lines that read exactly "decoding", one of which each decode writes.
  const auto decodings = [&rig] {
    const auto t = rig.traces();
    return std::count(t.begin(), t.end(), "decoding");
  };
  ASSERT_EQ(reader.getPlaces(PersonalizedPlaceType::home).size(), 1u);
  const auto afterFirstRead = decodings();
  EXPECT_GE(afterFirstRead, 1);
  for (int i = 0; i < 5; ++i) {
    // Writes to an unrelated key must not make reader decode home again, so the count stays where
    // the first read left it.
    rig.defaults->setInteger("tavlo:someCounter", i);
    ASSERT_EQ(reader.getPlaces(PersonalizedPlaceType::home).size(), 1u);
  }
  EXPECT_EQ(decodings(), afterFirstRead);
}

TEST(RepositoryTest, AnAnswerWithoutAPlaceIsTracedAndABadOneLoggedAsAnError) {
  RepositoryRig rig;
  // The first answer, with home lacking fields and no work key, logs "Invalid response". The
  // second, unparseable, logs the parser's own message containing "parse error".
  rig.repository.updatePersonalizedPlaces(R"({"home": {"latitude": 1}})");
  rig.repository.updatePersonalizedPlaces("{not json");
  std::vector<std::string> errors;
  for (const auto& e : Tracer::errorManager().get()) errors.push_back(e.message);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Invalid response");
  EXPECT_NE(errors[1].find("parse error"), std::string::npos) << errors[1];
  // An empty home next to a complete work is traced with this message naming the place, not its
  // coordinates.
  rig.repository.updatePersonalizedPlaces(R"({"home": {}, "work": {"latitude": 1, "longitude": 2, "radius": 3}})");
  const auto traces = rig.traces();
  EXPECT_NE(std::find(traces.begin(), traces.end(), "No latitude, longitude or radius found for home"), traces.end());
  // The answer's coordinates stay out of the logs and the debug events.
  for (const auto& line : traces) EXPECT_EQ(line.find("latitude\": 1"), std::string::npos) << line;
}

}  // namespace
}  // namespace murro
