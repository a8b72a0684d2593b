// The report's reading of annotations, on what the SDK itself writes: event
// lines from its converter, an annotation appended by its own annotator with
// the platform's geocoder, files gzipped by its zipper and read back as the
// bucket's objects are.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "AnnotatedPlaces.h"
#include "UploadedObjectReader.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/Geocoder.h"
#include "events/VisitFileAnnotator.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "support/EventFileFixtures.h"
#include "support/TestSandbox.h"
#include "visits/Visit.h"

using namespace murro;
using namespace murro::testing;
using pelliksim::AnnotatedPlace;

namespace {

// Each test builds one of these, writes event files into the sandbox's logs directory through a
// single FileManager, optionally runs the SDK's annotator on them, and then calls upload;
// `objects` collects the uploads in order for findAnnotatedPlaces.
class BucketOfVisitFiles {
 public:
  // The same FileManager serves writeFile, the annotator's locations converter and the annotator
  // itself, so every step works on the same files of the platform's file system.
  BucketOfVisitFiles() : files_(std::make_shared<FileManager>(platform().files)) {
    // Made before any write, so writeFile always has a directory to create its files in.
    std::filesystem::create_directories(logs());
  }

  // Derived from the sandbox's directory on each call, so the constructor and writeFile always
  // agree on the place.
  std::string logs() const { return sandbox.dir() + "/Documents/logs"; }

  // A line as the recorder writes it.
  static std::string line(const EventDetails& details, EventType type) {
    // Every line is stamped with testEpoch(), so all events in a test share one instant; the
    // trailing newline keeps lines apart when several are concatenated into one file.
    return EventToJsonConverter::instance()->convert(details, type, testEpoch()) + "\n";
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = logs() + "/" + name;
    auto handle = files_->createAndOpenFile(path);
    // EXPECT rather than ASSERT: a failed write is reported, but the caller still gets the path.
    EXPECT_TRUE(handle && handle->writeData(content));
    handle->close();
    return path;
  }

  // Runs the SDK's annotator on the file, geocoding with the platform's own
  // (offline) geocoder.
  void annotate(const std::string& path) {
    // Wired like the SDK's own annotator: a locations converter over the shared files, the shared
    // JSON converter, the files, and a Geocoder over the platform's geocoder.
    VisitFileAnnotator annotator(std::make_shared<EventFileToLocationsConverter>(files_),
                                 EventToJsonConverter::instance(), files_,
                                 std::make_shared<Geocoder>(platform().geocoder));
    // Stays empty until the callback runs; drain() runs the sandbox's queued work so the
    // annotation finishes first, and the ASSERT fails both when the callback never ran and when it
    // reported false.
    std::optional<bool> done;
    annotator.annotate(path, [&](bool movesOn) { done = movesOn; });
    sandbox.drain();
    ASSERT_EQ(done, true);
  }

  // The file as the uploader sends it: gzipped, then read back from the bucket.
  void upload(const std::string& path) {
    const std::string text = readFileText(path);
    // Zipper::gzip returns an optional; the ASSERT stops the test when it is empty instead of
    // uploading nothing.
    const auto gz = Zipper::gzip(Bytes(text.begin(), text.end()), 0);
    ASSERT_TRUE(gz);
    // The object's key is the local path, and its body is the gzipped bytes, which
    // decodeUploadedObject reads back the way bucket objects are read.
    objects.push_back(decodeUploadedObject(path, std::string(gz->begin(), gz->end())));
  }

  TestSandbox sandbox;
  std::vector<UploadedObject> objects;

 private:
  std::shared_ptr<FileManager> files_;
};

}  // namespace

TEST(AnnotatedPlacesTest, EachAnnotationIsPlacedAtItsVisitsEventsAndCountedAgainstTheVisitFiles) {
  BucketOfVisitFiles bucket;
  // Visit A in the Loop, annotated by the SDK's annotator.
  std::string a;
  // Three nearby points; placeA's position is expected to be their plain mean, within 1e-9.
  const double lats[] = {41.8820, 41.8822, 41.8830};
  const double lons[] = {-87.6280, -87.6276, -87.6270};
  for (int i = 0; i < 3; ++i)
    a += BucketOfVisitFiles::line(
        locationDetails(
            {.latitude = lats[i], .longitude = lons[i], .hacc = 10.0 + i, .visitId = 7, .correlationId = "CORR-A"}),
        EventType::location);
  // Visit A's events have visit id 7 and correlation id CORR-A, and the file's name follows the
  // vedf_ pattern like the others.
  const std::string fileA = bucket.writeFile("vedf_A.log", a);
  // The annotator appends the reverse-geocoding line; the city, state, postal prefix, country and
  // parent id checked for placeA come only from this step.
  bucket.annotate(fileA);
  bucket.upload(fileA);

  // Visit B in Milwaukee: its location events carry the visit id as text, as
  // the sensors write it, and nothing annotated the file.
  std::string b;
  // Latitudes 43.04 and 43.041, so the mean expected for placeX is 43.0405.
  for (int i = 0; i < 2; ++i) {
    EventDetails details =
        locationDetails({.latitude = 43.04 + i * 0.001, .longitude = -87.91, .correlationId = "CORR-B"});
    // Overrides the numeric visit id with the text "8", so matching the annotation's number 8
    // needs idText to read both alike.
    details["visit_id"] = std::string("8");
    b += BucketOfVisitFiles::line(details, EventType::location);
  }
  // An annotation whose correlation id no event has, for visit 8 (a number):
  // found through the visit id.
  b += BucketOfVisitFiles::line({{"city", "milwaukee"},
                                 {"state", "WI"},
                                 {"postal_code", "53202"},
                                 {"correlation_id", "CORR-X"},
                                 {"parent_correlation_id", "P"},
                                 {"visit_id", std::int64_t{8}}},
                                EventType::reverseGeocoding);
  // This file is uploaded without annotate, so its only annotation is the CORR-X line written by
  // hand above.
  bucket.upload(bucket.writeFile("vedf_B.log", b));

  // Visit C: only its visit event reached the bucket, with its annotation.
  const Visit visit(41.9217, -87.7076, 50, testEpoch(), Visit::noDeparture, "CORR-C", "9", "P", false, true,
                    testEpoch(), false);
  // C's file holds a visit event and an annotation but no location event, so it is neither counted
  // as a visit file nor placed by location events.
  bucket.upload(bucket.writeFile("vedf_C.log", BucketOfVisitFiles::line(visit.getDetails(), EventType::visit) +
                                                   BucketOfVisitFiles::line({{"city", "chicago"},
                                                                             {"state", "IL"},
                                                                             {"postal_code", "60647"},
                                                                             {"correlation_id", "CORR-C"},
                                                                             {"visit_id", std::int64_t{9}}},
                                                                            EventType::reverseGeocoding)));
  // And one naming nothing the bucket holds.
  bucket.upload(bucket.writeFile(
      "vedf_D.log",
      BucketOfVisitFiles::line({{"city", "peoria"}, {"correlation_id", "CORR-D"}, {"visit_id", std::int64_t{99}}},
                               EventType::reverseGeocoding)));

  // Four annotations come in: A from the annotator, X, C and D written by hand.
  const auto found = pelliksim::findAnnotatedPlaces(bucket.objects);
  // Visit files are counted by the correlation ids of location events, so only A and B count; C
  // and D have none.
  EXPECT_EQ(found.visitFiles, 2u) << "A and B: the correlation ids of location events";
  EXPECT_EQ(found.annotatedVisitFiles, 1u) << "only A's file carries its own annotation";
  ASSERT_EQ(found.places.size(), 4u);

  // Keyed by correlation id, and all four ids differ, so no place overwrites another.
  std::map<std::string, AnnotatedPlace> byCorrelation;
  for (const auto& place : found.places) byCorrelation[place.correlationId] = place;
  const AnnotatedPlace& placeA = byCorrelation.at("CORR-A");
  EXPECT_EQ(placeA.city, "chicago");
  EXPECT_EQ(placeA.state, "IL");
  // Checked only by its first three characters; on failure the full code is printed.
  EXPECT_EQ(placeA.postalCode.substr(0, 3), "606") << placeA.postalCode;
  EXPECT_EQ(placeA.countryCode, "US");
  EXPECT_EQ(placeA.visitId, "7");
  EXPECT_EQ(placeA.parentCorrelationId, "PARENT-1");
  ASSERT_TRUE(placeA.time);
  EXPECT_EQ(placeA.placedBy, AnnotatedPlace::PlacedBy::locationEvents);
  // placedFrom counts the events that gave the position: A's three location events.
  EXPECT_EQ(placeA.placedFrom, 3u);
  ASSERT_TRUE(placeA.position);
  EXPECT_NEAR(placeA.position->lat, (lats[0] + lats[1] + lats[2]) / 3, 1e-9);
  EXPECT_NEAR(placeA.position->lon, (lons[0] + lons[1] + lons[2]) / 3, 1e-9);

  const AnnotatedPlace& placeX = byCorrelation.at("CORR-X");
  EXPECT_EQ(placeX.visitId, "8");
  // The annotation's correlation id CORR-X matches no event, so it is placed through visit id 8
  // instead.
  EXPECT_EQ(placeX.placedBy, AnnotatedPlace::PlacedBy::visitId) << "a number meets the sensors' text";
  // Both Milwaukee events count: (43.04 + 43.041) / 2 = 43.0405.
  EXPECT_EQ(placeX.placedFrom, 2u);
  ASSERT_TRUE(placeX.position);
  EXPECT_NEAR(placeX.position->lat, 43.0405, 1e-9);

  const AnnotatedPlace& placeC = byCorrelation.at("CORR-C");
  EXPECT_EQ(placeC.placedBy, AnnotatedPlace::PlacedBy::visitEvents);
  ASSERT_TRUE(placeC.position);
  // The tolerance is 1e-4 here, not 1e-9, since the position comes back out of a Visit's event.
  EXPECT_NEAR(placeC.position->lat, 41.9217, 1e-4);
  EXPECT_NEAR(placeC.position->lon, -87.7076, 1e-4);

  const AnnotatedPlace& placeD = byCorrelation.at("CORR-D");
  // Visit 99 and CORR-D match nothing in the bucket, yet the annotation is still listed, only
  // without a position.
  EXPECT_EQ(placeD.placedBy, AnnotatedPlace::PlacedBy::nothing);
  EXPECT_FALSE(placeD.position);
}

TEST(AnnotatedPlacesTest, ABucketWithoutAnnotationsCountsItsVisitFilesAndNoPlace) {
  BucketOfVisitFiles bucket;
  // CORR-2 is written twice to the same name and uploaded twice, giving three objects but only two
  // distinct correlation ids, and so two visit files.
  for (const char* correlation : {"CORR-1", "CORR-2", "CORR-2"})
    bucket.upload(bucket.writeFile(
        std::string("vedf_") + correlation + ".log",
        BucketOfVisitFiles::line(locationDetails({.correlationId = correlation}), EventType::location)));
  const auto found = pelliksim::findAnnotatedPlaces(bucket.objects);
  EXPECT_EQ(found.visitFiles, 2u);
  EXPECT_EQ(found.annotatedVisitFiles, 0u);
  EXPECT_TRUE(found.places.empty());
}

TEST(AnnotatedPlacesTest, IdsReadTheSameWhetherWrittenAsNumbersOrText) {
  using nlohmann::json;
  // Integers and whole doubles read as plain digits (7.0 gives "7"), 2.5 keeps its fraction, the
  // largest unsigned 64-bit value is kept digit for digit, and null, booleans and arrays read as
  // empty text.
  const std::vector<std::pair<json, std::string>> cases{
      {json(7), "7"},      {json("7"), "7"},   {json(7.0), "7"},
      {json(-3), "-3"},    {json(2.5), "2.5"}, {json(18446744073709551615u), "18446744073709551615"},
      {json(nullptr), ""}, {json(true), ""},   {json::array({1}), ""}};
  for (const auto& [value, text] : cases) EXPECT_EQ(pelliksim::idText(value), text) << value.dump();
}
