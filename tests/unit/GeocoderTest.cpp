/*
 * Tests two parts of the code. Geocoder turns a platform geocoder's placemarks into a record with
 * lowercase keys. ZipCodeGeocoder is an offline geocoder that answers from a binary file of ZIP
 * centroids. The Geocoder tests feed fixed answers through FixedCLGeocoder via geocode, which
 * expects the handler to run before the call returns. The ZipCodeGeocoder tests go through lookUp,
 * where the answer only arrives after the sandbox drains its queue. The data-file tests cover the
 * order in which paths are searched, that the first existing file decides the load outcome and
 * keeps it, and that useDataFile only takes effect before the first load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ZipCodeDataWriter.h"
#include "ZipCodeSource.h"
#include "events/Geocoder.h"
#include "platform/Platform.h"
#include "platform/posix/ZipCodeGeocoder.h"
#include "support/EventFileFixtures.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace murro;
using namespace murro::testing;

namespace {

// A platform geocoder that answers with what the test gives it.
class FixedCLGeocoder final : public ICLGeocoder {
 public:
  explicit FixedCLGeocoder(Result<std::vector<Placemark>> answer) : answer_(std::move(answer)) {}
  // Ignores the coordinates and calls the handler before returning, so geocode can read the result
  // as soon as reverseGeocode comes back.
  void reverseGeocodeLocation(double, double, std::function<void(Result<std::vector<Placemark>>)> handler) override {
    handler(answer_);
  }

 private:
  Result<std::vector<Placemark>> answer_;
};

Result<PlistDict> geocode(Result<std::vector<Placemark>> answer, bool obfuscated) {
  LocationReadingFromEventFile reading;
  reading.latitude = 40.7484;
  reading.longitude = -73.9967;
  reading.obfuscated = obfuscated;
  std::optional<Result<PlistDict>> out;
  Geocoder(std::make_shared<FixedCLGeocoder>(std::move(answer))).reverseGeocode(reading, [&](Result<PlistDict> r) {
    out = std::move(r);
  });
  EXPECT_TRUE(out);
  return out ? *out : Result<PlistDict>(fail(std::string("no answer")));
}

// Holds every platform key the Geocoder maps, plus "Other", which has no mapping. City and State
// are in mixed case, so the expected record shows city lowercased ("new york city") and state
// uppercased ("NY").
const PlistDict kFullAddress{{"Street", "350 Fifth Avenue"},
                             {"City", "New York CITY"},
                             {"State", "ny"},
                             {"ZIP", "10118"},
                             {"PostCodeExtension", "0110"},
                             {"SubLocality", "Manhattan"},
                             {"AreasOfInterest", PlistArray{"Empire State Building"}},
                             {"CountryCode", "US"},
                             {"Country", "United States"},
                             {"SubAdministrativeArea", "New York County"},
                             {"Other", "ignored"}};

TEST(GeocoderTest, MapsThePlacemarkToTheSdksKeysWithTheirCasing) {
  TestSandbox sandbox;
  // Two placemarks are given, but only the first one's address reaches the record: the second
  // one's City "Second" appears nowhere in the expected result.
  const auto record = geocode(std::vector<Placemark>{{kFullAddress}, {PlistDict{{"City", "Second"}}}}, false);
  ASSERT_TRUE(record);
  // "Other" is dropped, and the one-element AreasOfInterest array comes out as the text "(Empire
  // State Building)". Every other value keeps its text under a renamed key, which gives ten keys
  // in all.
  EXPECT_EQ(record.value(), (PlistDict{{"address", "350 Fifth Avenue"},
                                       {"city", "new york city"},
                                       {"state", "NY"},
                                       {"postal_code", "10118"},
                                       {"postal_code_ext", "0110"},
                                       {"sub_locality", "Manhattan"},
                                       {"areas_of_interest", "(Empire State Building)"},
                                       {"country_code", "US"},
                                       {"country_name", "United States"},
                                       {"sub_admin_area", "New York County"}}));
}

TEST(GeocoderTest, WhatTheRecordLeavesOut) {
  TestSandbox sandbox;
  PlistDict noZip = kFullAddress;
  noZip.erase("ZIP");
  struct Case {
    const char* why;
    Result<std::vector<Placemark>> answer;
    bool obfuscated;
    std::vector<std::string> absentKeys;
    bool empty;
  };
  const Case cases[] = {
      {"obfuscated: no street", std::vector<Placemark>{{kFullAddress}}, true, {"address"}, false},
      {"no ZIP: no postal code", std::vector<Placemark>{{noZip}}, false, {"postal_code"}, false},
      {"no placemark: empty record", std::vector<Placemark>{}, false, {}, true},
      {"no address: empty record", std::vector<Placemark>{{std::nullopt}}, false, {}, true},
  };
  for (const auto& c : cases) {
    const auto record = geocode(c.answer, c.obfuscated);
    ASSERT_TRUE(record) << c.why;
    EXPECT_EQ(record.value().empty(), c.empty) << c.why;
    for (const auto& key : c.absentKeys) EXPECT_EQ(record.value().count(key), 0u) << c.why;
    if (!c.empty) {
      // A full record has ten keys, so each case with one absent key expects nine.
      EXPECT_EQ(record.value().size(), 10u - c.absentKeys.size()) << c.why;
    }
  }
}

TEST(GeocoderTest, APlatformErrorIsAFailure) {
  TestSandbox sandbox;
  // A failed platform answer comes back as a failure whose message is passed through unchanged.
  const auto record = geocode(fail(std::string("network down")), false);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "network down");
}

// The offline geocoder on the data file the build made from the npm table.
Result<std::vector<Placemark>> lookUp(TestSandbox& sandbox, ICLGeocoder& geocoder, double lat, double lon) {
  // ZipCodeGeocoder answers on its serial queue, so the handler must not have run when the call
  // returns. Draining the sandbox runs the queued work and delivers the result.
  std::optional<Result<std::vector<Placemark>>> out;
  geocoder.reverseGeocodeLocation(lat, lon, [&](Result<std::vector<Placemark>> r) { out = std::move(r); });
  EXPECT_FALSE(out) << "never answers inside the call";
  sandbox.drain();
  EXPECT_TRUE(out);
  return out ? *out : Result<std::vector<Placemark>>(fail(std::string("no answer")));
}

const std::string kBuildDataFile = std::string(MURRO_BINARY_DIR) + "/share/murropellik/zipcodes.bin";

TEST(ZipCodeGeocoderTest, TheDataFileIsLookedForBesideTheRunningCodeThenInTheBuildTree) {
  const auto paths = defaultGeocoderDataPaths();
  // This binary runs from <build>/bin, and <build>/bin/../share/murropellik
  // is the build tree's own place: both candidates are one (the installed
  // simulator's case is the install test's).
  EXPECT_EQ(paths, std::vector<std::string>{kBuildDataFile});

  TestSandbox sandbox;
  // The sandbox's platform carries the offline data. Loading it from the default paths must
  // succeed and report the first candidate as the file it used.
  ASSERT_TRUE(platform().geocoderData);
  const auto status = platform().geocoderData->loadData();
  EXPECT_FALSE(status.error) << *status.error;
  EXPECT_EQ(status.path, paths.front());
}

TEST(ZipCodeGeocoderTest, TheNearestZipCentroidOfTheInstalledDataSet) {
  TestSandbox sandbox;
  auto& geocoder = *platform().geocoder;
  struct Case {
    double lat, lon;
    const char* zip;
    const char* city;
    const char* state;
  };
  // Cases with a ZIP and a city pin an exact centroid. The others check only the state, so they
  // hold whichever nearby centroid turns out nearest.
  const Case cases[] = {
      {40.7484, -73.9967, "10001", "New York", "NY"},    // on a centroid
      {40.74845, -73.99668, "10001", "New York", "NY"},  // a few metres off it
      {41.8781, -87.6298, nullptr, nullptr, "IL"},       // central Chicago
      {37.7793, -122.4193, nullptr, nullptr, "CA"},      // San Francisco
      {61.2181, -149.9003, nullptr, nullptr, "AK"},      // Anchorage
  };
  for (const auto& c : cases) {
    const auto first = lookUp(sandbox, geocoder, c.lat, c.lon);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first.value().size(), 1u);
    const auto& address = *first.value()[0].addressDictionary;
    if (c.zip) {
      EXPECT_EQ(address.at("ZIP"), PlistValue(c.zip));
    }
    if (c.city) {
      EXPECT_EQ(address.at("City"), PlistValue(c.city));
    }
    EXPECT_EQ(address.at("State"), PlistValue(c.state)) << c.lat << "," << c.lon;
    EXPECT_EQ(address.at("CountryCode"), PlistValue("US"));
    EXPECT_EQ(address.at("Country"), PlistValue("United States"));
    // Every answer's ZIP has five characters, so leading zeros are kept.
    EXPECT_EQ(address.at("ZIP").asString()->size(), 5u);
    // A second lookup of the same point must return an identical address dictionary.
    const auto again = lookUp(sandbox, geocoder, c.lat, c.lon);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value()[0].addressDictionary, first.value()[0].addressDictionary) << "deterministic";
  }
}

TEST(ZipCodeGeocoderTest, FarFromEveryUsZipThereIsNoPlacemarkAndBadCoordinatesFail) {
  TestSandbox sandbox;
  auto& geocoder = *platform().geocoder;
  // The open Pacific, between Hawaii and South America.
  const auto atSea = lookUp(sandbox, geocoder, 0, -130);
  ASSERT_TRUE(atSea);
  EXPECT_TRUE(atSea.value().empty());
  // Latitude 91 is out of range and NaN is not a coordinate; both give a failure rather than an
  // empty list.
  EXPECT_FALSE(lookUp(sandbox, geocoder, 91, 0));
  EXPECT_FALSE(lookUp(sandbox, geocoder, std::nan(""), 0));
}

// The data set's military post office codes are centred on bases and
// embassies abroad; none of them may answer for a place outside the US, while
// the places of the US and its territories keep theirs.
TEST(ZipCodeGeocoderTest, AbroadWhereOnlyMilitaryPostOfficesAreNearThereIsNoPlacemark) {
  TestSandbox sandbox;
  auto& geocoder = *platform().geocoder;
  struct Case {
    const char* where;
    double lat, lon;
    const char* state;  // nullptr: no placemark
  };
  // A null state means no placemark is expected. Norfolk sits by a naval station yet keeps VA, and
  // San Juan and Hagatna keep their territory codes.
  const Case cases[] = {
      {"Brussels", 50.8467, 4.3525, nullptr},
      {"The Hague", 52.0799, 4.3113, nullptr},
      {"Ramstein Air Base", 49.4369, 7.6003, nullptr},
      {"Kadena Air Base, Okinawa", 26.3516, 127.7692, nullptr},
      {"Seoul", 37.5339, 126.9775, nullptr},
      {"Koror, Palau", 7.3419, 134.4792, nullptr},
      {"Chicago", 41.8781, -87.6298, "IL"},
      {"Norfolk naval station", 36.9466, -76.3135, "VA"},
      {"San Juan", 18.4655, -66.1057, "PR"},
      {"Hagatna, Guam", 13.4757, 144.7489, "GU"},
  };
  for (const auto& c : cases) {
    const auto found = lookUp(sandbox, geocoder, c.lat, c.lon);
    ASSERT_TRUE(found) << c.where << ": " << found.error();
    if (!c.state) {
      EXPECT_TRUE(found.value().empty()) << c.where << " came back as "
                                         << (found.value().empty()
                                                 ? ""
                                                 : *found.value()[0].addressDictionary->at("State").asString());
      continue;
    }
    ASSERT_EQ(found.value().size(), 1u) << c.where;
    EXPECT_EQ(*found.value()[0].addressDictionary->at("State").asString(), c.state) << c.where;
  }
}

TEST(ZipCodeGeocoderTest, AMissingOrDamagedDataFileFailsEveryRequestWithTheErrorLoadingGave) {
  TestSandbox sandbox;
  ScratchDir scratch;
  // Reads the real data file so that its first half can serve as a damaged file that still starts
  // correctly.
  std::ifstream in(kBuildDataFile, std::ios::binary);
  const std::string good(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(good.size(), 1000u);
  scratch.write("truncated.bin", good.substr(0, good.size() / 2));
  // Holds JavaScript source text rather than the binary format, so loading it reports a wrong
  // magic value.
  scratch.write("codes.js", "exports.codes = {\"10001\":{\"zip\":\"10001\",\"latitude\":40.7}}");
  struct Case {
    std::vector<std::string> paths;
    std::string message;
    std::string path;  // what the status names
  };
  // When no candidate exists, both the message and the status path list every candidate, joined
  // with ", ".
  const Case cases[] = {
      {{scratch.file("absent.bin"), scratch.file("gone.bin")},
       "offline geocoder data not found",
       scratch.file("absent.bin") + ", " + scratch.file("gone.bin")},
      {{scratch.file("truncated.bin")}, "truncated", scratch.file("truncated.bin")},
      {{scratch.file("codes.js")}, "wrong magic", scratch.file("codes.js")},
      // The first file that is there decides, even when a later one is good.
      {{scratch.file("absent.bin"), scratch.file("truncated.bin"), kBuildDataFile},
       "truncated",
       scratch.file("truncated.bin")},
  };
  for (const auto& c : cases) {
    // The geocoder gets its own serial queue from the sandbox's dispatcher, which lookUp drains.
    auto geocoder = std::make_shared<ZipCodeGeocoder>(c.paths, sandbox.sim().dispatch->makeSerialQueue("geo"));
    const auto status = geocoder->loadData();
    ASSERT_TRUE(status.error) << c.message;
    EXPECT_NE(status.error->find(c.message), std::string::npos) << *status.error;
    EXPECT_NE(status.error->find(c.path), std::string::npos) << *status.error;
    EXPECT_EQ(status.path, c.path);
    // Both attempts fail with exactly the loading error, which shows the failure is kept and the
    // file is not tried again per request.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto result = lookUp(sandbox, *geocoder, 40.7, -74);
      ASSERT_FALSE(result) << c.message;
      EXPECT_EQ(result.error(), *status.error);
    }
    // Looked at once: a file that turns up later changes nothing.
    EXPECT_FALSE(geocoder->useDataFile(kBuildDataFile));
    EXPECT_FALSE(lookUp(sandbox, *geocoder, 40.7, -74));
  }
}

TEST(ZipCodeGeocoderTest, AnotherDataFileTakesEffectOnlyBeforeTheFirstLoad) {
  TestSandbox sandbox;
  ScratchDir scratch;
  // Only 66002 and 67901 are kept from this table: the Canadian 00001 and 00002, whose latitude is
  // text, are dropped. The extra nested field on 66002 does not stop it parsing.
  auto source = parseZipCodeSource(R"(exports.codes = {
    "00001":{"zip":"00001","latitude":10.0,"longitude":10.0,"city":"Nowhere","state":"XX","country":"Canada"},
    "00002":{"zip":"00002","latitude":"40","longitude":-100,"city":"Text","state":"KS","country":"US"},
    "66002":{"zip":"66002","latitude":39.5,"longitude":-95.1,"city":"Atchison","state":"KS","country":"US","extra":[1,{"a":2}]},
    "67901":{"zip":"67901","latitude":37.0,"longitude":-100.9,"city":"Liberal","state":"KS","country":"US"}};
exports.stateMap = {"KS":["66002"]};)");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source.value().entries.size(), 2u);
  auto bytes = writeZipCodeData(source.value().entries);
  ASSERT_TRUE(bytes) << bytes.error();
  scratch.write("kansas.bin", bytes.value());

  // Built with the real file's path, but calling useDataFile before any load switches it to the
  // Kansas file.
  auto geocoder = std::make_shared<ZipCodeGeocoder>(kBuildDataFile, sandbox.sim().dispatch->makeSerialQueue("geo"));
  ASSERT_TRUE(geocoder->useDataFile(scratch.file("kansas.bin")));
  // The point (37.1, -100.5) lies nearer Liberal's centroid (37.0, -100.9) than Atchison's (39.5,
  // -95.1), so ZIP 67901 answers.
  const auto nearLiberal = lookUp(sandbox, *geocoder, 37.1, -100.5);
  ASSERT_TRUE(nearLiberal) << nearLiberal.error();
  ASSERT_EQ(nearLiberal.value().size(), 1u);
  EXPECT_EQ(nearLiberal.value()[0].addressDictionary->at("ZIP"), PlistValue("67901"));
  const auto nearAtchison = lookUp(sandbox, *geocoder, 39.4, -95.0);
  ASSERT_TRUE(nearAtchison);
  EXPECT_EQ(nearAtchison.value()[0].addressDictionary->at("City"), PlistValue("Atchison"));
  // The point (10, 10) is far from both Kansas centroids and the Canadian entry was dropped, so no
  // placemark comes back.
  EXPECT_TRUE(lookUp(sandbox, *geocoder, 10.0, 10.0).value().empty()) << "the Canadian entry is not used";
  // The lookups have loaded the Kansas file, so switching now returns false. Manhattan, having no
  // centroid in that file, still finds nothing.
  EXPECT_EQ(geocoder->loadData().path, scratch.file("kansas.bin"));
  EXPECT_FALSE(geocoder->useDataFile(kBuildDataFile));
  EXPECT_EQ(lookUp(sandbox, *geocoder, 40.7484, -73.9967).value().size(), 0u) << "still the Kansas file";
}

}  // namespace
