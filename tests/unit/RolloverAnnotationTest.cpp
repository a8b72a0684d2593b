/*
 * Runs the rollover annotator end to end over a sandboxed logs directory. A test either writes
 * finished vedf_ files directly or lets the recorder roll them over. flush() closes the current
 * file and drains the annotator's serial queue, and the test then checks file names, contents, the
 * geocoder's requests and the zipper's calls. Rig wires a recorder, a visit annotator over a
 * scripted or the platform geocoder, and a recording or real zipper under one
 * FileRolloverVisitAnnotator, so each case builds a fresh Rig and starts from an empty directory.
 * The scripted geocoder can answer at once or hold its answers until answerAll, which keeps a pass
 * waiting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "app/AppClock.h"
#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventFileType.h"
#include "events/EventLineReader.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/FileRolloverVisitAnnotator.h"
#include "events/FilesystemManager.h"
#include "events/Geocoder.h"
#include "events/VisitFileAnnotator.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "support/EventFileFixtures.h"
#include "support/TestSandbox.h"

using namespace murro;
using namespace murro::testing;

namespace {

// Answers at once or when told, with a record or an error; keeps what it was asked.
class ScriptedGeocoder final : public IGeocoder {
 public:
  // Each reading is recorded before any answer, so requests can be counted even while answers are
  // deferred.
  void reverseGeocode(const LocationReadingFromEventFile& reading,
                      std::function<void(Result<PlistDict>)> callback) override {
    asked.push_back(reading);
    // The lambda reads failWith and record when it runs, not when it is queued, so changing them
    // before answerAll changes the answer. It captures this, so queued answers must run while the
    // geocoder still exists.
    auto answer = [this, callback = std::move(callback)] {
      if (failWith) {
        callback(fail(*failWith));
      } else {
        callback(record);
      }
    };
    // When deferred, the callback is not called during the request, and the caller's pass waits
    // until answerAll.
    if (deferred) {
      pending.push_back(std::move(answer));
    } else {
      answer();
    }
  }
  void answerAll() {
    // The list is moved out before running, so an answer that triggers a new request appends to a
    // fresh pending list rather than the one being iterated; clear() makes the moved-from vector
    // definitely empty.
    auto answers = std::move(pending);
    pending.clear();
    for (auto& a : answers) a();
  }

  bool deferred = false;
  // When set, every answer is an error with this text instead of the record.
  std::optional<std::string> failWith;
  // Returned on every successful answer; tests replace it to see what the visit annotator makes of
  // it.
  PlistDict record{{"city", "springfield"}, {"state", "IL"}};
  std::vector<LocationReadingFromEventFile> asked;
  std::vector<std::function<void()>> pending;
};

// Keeps each list of files handed over for compression and reports no file in progress, so
// annotated files stay on disk as plain text for inspection.
class RecordingDirectoryZipper final : public IDirectoryLogZipper {
 public:
  void compressFiles(const std::vector<std::string>& files) override { calls.push_back(files); }
  std::optional<std::string> activeFile() const override { return std::nullopt; }
  std::vector<std::vector<std::string>> calls;
};

// The age limit for files that cannot be annotated: 7 × 86400 s.
constexpr auto kSevenDays = std::chrono::seconds(604800);

class Rig {
 public:
  // `platformGeocoder`: the sandbox platform's own geocoder instead of the scripted one.
  explicit Rig(bool platformGeocoder = false, std::int64_t maxCharsPerFile = 1048576, bool realZipper = false)
      : files(std::make_shared<FileManager>(platform().files)),
        directory(std::make_shared<EventDataDirectory>("logs", platform().files,
                                                       std::make_shared<FilesystemManager>(platform().files))),
        scripted(std::make_shared<ScriptedGeocoder>()),
        recordingZipper(std::make_shared<RecordingDirectoryZipper>()) {
    // The directory must exist before the recorder is built over it and before tests write files
    // into logs().
    directory->createDirectory();
    // The recorder creates files of the non-annotated type, the kind each pass picks up.
    recorder = std::make_shared<EventDataFileRecorder>(EventToJsonConverter::instance(), directory, maxCharsPerFile, 25,
                                                       EventFileType::NON_ANNOTATED);
    auto annotator = std::make_shared<VisitFileAnnotator>(
        std::make_shared<EventFileToLocationsConverter>(files), EventToJsonConverter::instance(), files,
        platformGeocoder ? std::shared_ptr<IGeocoder>(std::make_shared<Geocoder>(platform().geocoder)) : scripted);
    // The recording zipper stays a member either way; with realZipper its calls list simply stays
    // empty and files end up compressed on disk.
    std::shared_ptr<IDirectoryLogZipper> zipper = recordingZipper;
    if (realZipper) zipper = std::make_shared<DirectoryLogZipper>(files, "logs", std::make_shared<Zipper>());
    // Tests write through head, and its flush closes the file and schedules a pass on the serial
    // queue it is given here.
    head = std::make_shared<FileRolloverVisitAnnotator>(
        recorder, annotator, directory, files, zipper,
        std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test:FileRollover")));
  }

  // Tests rely on this being where the "logs" directory handed to EventDataDirectory lives inside
  // the sandbox.
  std::string logs() const { return sandbox.dir() + "/Documents/logs"; }
  // Closes the current file and lets the pass it starts run on its queue.
  void flush() {
    head->flush();
    // The pass runs on the dispatcher queue, so without the drain the assertions would see the
    // file before it is renamed.
    sandbox.drain();
  }
  // A finished vedf_ file made the way the recorder makes them (so it carries
  // its creation date on the platform clock).
  std::string writeEventFile(const std::string& uuid, const std::string& content) {
    const std::string path = logs() + "/vedf_" + uuid + ".log";
    auto handle = files->createAndOpenFile(path);
    // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(handle && handle->writeData(content));
    handle->close();
    return path;
  }

  // Declared first so that it is constructed before the members whose initializers call
  // platform(); members are initialized in declaration order.
  TestSandbox sandbox;
  std::shared_ptr<FileManager> files;
  std::shared_ptr<EventDataDirectory> directory;
  std::shared_ptr<ScriptedGeocoder> scripted;
  std::shared_ptr<RecordingDirectoryZipper> recordingZipper;
  std::shared_ptr<EventDataFileRecorder> recorder;
  std::shared_ptr<FileRolloverVisitAnnotator> head;
};

const std::string kUuid = "0F3E2A61-1C7B-4D2E-9A55-7E1B2C3D4E5F";

TEST(FileRolloverVisitAnnotatorTest, AppendsOneReverseGeocodingLineAndRenamesToEdfWithTheSameUuid) {
  // The real geocoder stack of the platform: offline ZIP centroids on the
  // simulated geocoder queue.
  Rig rig(true);
  // The accuracies are 5, 65 and 20. The middle reading, at its own coordinates, has the largest,
  // so it is the one geocoded, and the postal code and city match those coordinates.
  const std::string original = otherEventLine(501) + locationLine({.hacc = 5}) +
                               locationLine({.latitude = 40.7484, .longitude = -73.9967, .hacc = 65}) +
                               locationLine({.hacc = 20}) + otherEventLine(502);
  rig.writeEventFile(kUuid, original);

  rig.flush();

  EXPECT_EQ(fileNamesIn(rig.logs()), std::vector<std::string>{"edf_" + kUuid + ".log"});
  const std::string text = readFileText(rig.logs() + "/edf_" + kUuid + ".log");
  // The annotation is appended after the original bytes, which stay untouched.
  ASSERT_EQ(text.substr(0, original.size()), original) << "the file's own events stay as they were";
  const auto added = readEventLines(text.substr(original.size()));
  ASSERT_EQ(added.size(), 1u);
  // Exactly one newline follows the original, so the annotation is a single line.
  EXPECT_EQ(std::count(text.begin() + static_cast<long>(original.size()), text.end(), '\n'), 1);
  EXPECT_EQ(added[0].eventType, static_cast<int>(EventType::reverseGeocoding));
  const auto& details = added[0].record["details"];
  EXPECT_EQ(details["postal_code"], "10001");
  EXPECT_EQ(details["city"], "new york");
  EXPECT_EQ(details["state"], "NY");
  EXPECT_EQ(details["country_code"], "US");
  EXPECT_EQ(details["country_name"], "United States");
  // None of these ids is set in the lines above, so they are locationLine's defaults carried into
  // the annotation.
  EXPECT_EQ(details["correlation_id"], "CORR-1");
  EXPECT_EQ(details["parent_correlation_id"], "PARENT-1");
  EXPECT_EQ(details["visit_id"], 7);
  // The renamed file is handed to the zipper once, under its new edf_ path.
  ASSERT_EQ(rig.recordingZipper->calls.size(), 1u);
  EXPECT_EQ(rig.recordingZipper->calls[0], std::vector<std::string>{rig.logs() + "/edf_" + kUuid + ".log"});
}

TEST(FileRolloverVisitAnnotatorTest, GeocodesTheReadingWithTheLargestHorizontalAccuracyTheEarlierOnTies) {
  struct Case {
    std::vector<double> accuracies;
    std::size_t chosen;
  };
  // {5,65,20} picks index 1. {30,30,10} ties at 30 and picks the earlier, index 0. A single
  // reading is always chosen. {2,3,3} ties at 3 and picks index 1.
  const Case cases[] = {{{5, 65, 20}, 1}, {{30, 30, 10}, 0}, {{1}, 0}, {{2, 3, 3}, 1}};
  for (const auto& c : cases) {
    Rig rig;
    std::string content;
    for (std::size_t i = 0; i < c.accuracies.size(); ++i)
      content += locationLine({.latitude = 40.0 + static_cast<double>(i), .hacc = c.accuracies[i]});
    rig.writeEventFile(kUuid, content);
    rig.flush();
    ASSERT_EQ(rig.scripted->asked.size(), 1u);
    EXPECT_EQ(rig.scripted->asked[0].latitude, 40.0 + static_cast<double>(c.chosen))
        << ::testing::PrintToString(c.accuracies);
  }
}

TEST(FileRolloverVisitAnnotatorTest, TheVisitIdsComeFromTheFirstReadingThatHasThemAll) {
  Rig rig;
  rig.writeEventFile(kUuid, locationLine({.visitId = 0, .correlationId = "A"}) +
                                locationLine({.visitId = 3, .correlationId = ""}) +
                                locationLine({.visitId = 9, .correlationId = "B", .parentCorrelationId = "PB"}) +
                                locationLine({.visitId = 4, .correlationId = "C"}));
  rig.flush();
  const auto added = readEventLines(readFileText(rig.logs() + "/edf_" + kUuid + ".log"));
  // Four location lines plus the appended annotation.
  ASSERT_EQ(added.size(), 5u);
  EXPECT_EQ(added.back().record["details"]["visit_id"], 9);
  EXPECT_EQ(added.back().record["details"]["correlation_id"], "B");
  EXPECT_EQ(added.back().record["details"]["parent_correlation_id"], "PB");
  // The city comes from the scripted record's default.
  EXPECT_EQ(added.back().record["details"]["city"], "springfield");
}

TEST(FileRolloverVisitAnnotatorTest, AFileWithoutLocationsMovesOnUnannotated) {
  Rig rig;
  // An empty line and a non-JSON line are included; neither stops the move, and the content must
  // come out byte for byte unchanged.
  const std::string original = otherEventLine(501) + "\n" + "not json at all\n" + otherEventLine(504);
  rig.writeEventFile(kUuid, original);
  rig.flush();
  EXPECT_EQ(fileNamesIn(rig.logs()), std::vector<std::string>{"edf_" + kUuid + ".log"});
  EXPECT_EQ(readFileText(rig.logs() + "/edf_" + kUuid + ".log"), original);
  EXPECT_TRUE(rig.scripted->asked.empty());
}

// A file that cannot be annotated waits while younger than seven days (on
// the platform clock, which is virtual here) and then moves on as it is.
TEST(FileRolloverVisitAnnotatorTest, AFileThatCannotBeAnnotatedWaitsUntilSevenDaysOld) {
  struct Case {
    const char* why;
    std::int64_t visitId;
    bool geocoderFails;
    std::chrono::seconds age;
    bool moved;
  };
  // The limit is exclusive: a file exactly seven days old still waits, and one second more lets it
  // move.
  const Case cases[] = {
      {"visit id 0, six days", 0, false, std::chrono::seconds(6 * 86400), false},
      {"visit id 0, exactly seven days", 0, false, kSevenDays, false},
      {"visit id 0, seven days and a second", 0, false, kSevenDays + std::chrono::seconds(1), true},
      {"geocoder fails, one hour", 5, true, std::chrono::seconds(3600), false},
      {"geocoder fails, eight days", 5, true, std::chrono::seconds(8 * 86400), true},
  };
  for (const auto& c : cases) {
    Rig rig;
    // A visit id of 0 or a failing geocoder are the two causes of failed annotation used here.
    rig.scripted->failWith = c.geocoderFails ? std::optional<std::string>("offline") : std::nullopt;
    const std::string original = locationLine({.visitId = c.visitId});
    rig.writeEventFile(kUuid, original);
    // The clock is moved forward after writing, so the file's creation date lies `age` in the
    // past.
    rig.sandbox.sim().clock->set(rig.sandbox.sim().clock->now() + c.age);

    rig.flush();

    // Waiting files keep their vedf_ name and moved ones get edf_; the content is unchanged in
    // both.
    const std::string expected = (c.moved ? "edf_" : "vedf_") + kUuid + ".log";
    EXPECT_EQ(fileNamesIn(rig.logs()), std::vector<std::string>{expected}) << c.why;
    EXPECT_EQ(readFileText(rig.logs() + "/" + expected), original) << c.why;
  }
}

TEST(FileRolloverVisitAnnotatorTest, TheFileTheRecorderIsWritingIsNeverTakenAndNoEventIsLost) {
  // Small files: every few events roll over, and each rollover runs a pass
  // while the recorder goes on writing into the file it has just opened.
  Rig rig(false, 600, true);
  const int kEvents = 60;
  for (int i = 0; i < kEvents; ++i) {
    rig.head->write(EventType::location, AppClock::now(), EventDetails{{"n", i}, {"latitude", "40.7"}}, false);
    const auto current = rig.recorder->currentFilePath();
    ASSERT_TRUE(current);
    ASSERT_TRUE(std::filesystem::exists(*current)) << "the open file was moved away at event " << i;
    rig.sandbox.drain();  // the passes run between the writes
    // The check runs both before and after draining, because the pass queued by a rollover must
    // skip the file the recorder has just opened.
    ASSERT_TRUE(std::filesystem::exists(*current)) << "a pass moved the open file away at event " << i;
  }
  rig.flush();

  std::vector<int> seen;
  for (const auto& name : fileNamesIn(rig.logs())) {
    // After the final flush, every remaining file must be of the zipped type.
    EXPECT_TRUE(EventFileType::ZIPPED.matches(name)) << name;
    for (const auto& e : readEventLines(eventFileText(rig.logs() + "/" + name)))
      if (e.eventType == static_cast<int>(EventType::location)) seen.push_back(e.record["details"]["n"].get<int>());
  }
  // Sorted so the check does not depend on listing order. The result must be exactly 0..59, with
  // no gap and no duplicate.
  std::sort(seen.begin(), seen.end());
  std::vector<int> expected(kEvents);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
}

TEST(FileRolloverVisitAnnotatorTest, OverlappingPassesAnnotateAFileOnce) {
  Rig rig;
  rig.scripted->deferred = true;
  rig.writeEventFile(kUuid, locationLine({}));
  rig.flush();  // waits for the geocoder
  // The second pass finds the file still claimed by the first and asks the geocoder nothing.
  rig.flush();  // a second pass while the first still waits
  EXPECT_EQ(rig.scripted->asked.size(), 1u);
  // Answering lets the first pass finish, leaving the location line plus the annotation under the
  // edf_ name.
  rig.scripted->answerAll();
  const auto lines = readEventLines(readFileText(rig.logs() + "/edf_" + kUuid + ".log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].eventType, static_cast<int>(EventType::reverseGeocoding));
  // Once the first pass is done the file is free for later passes again.
  rig.writeEventFile("11111111-2222-3333-4444-555555555555", locationLine({}));
  rig.flush();
  EXPECT_EQ(rig.scripted->asked.size(), 2u);
  // Also lets the second pass finish before the rig is destroyed, since the pending lambda
  // captures the geocoder.
  rig.scripted->answerAll();  // a waiting pass holds the chain until it is answered
}

TEST(FileRolloverVisitAnnotatorTest, APassOverManyFilesAnsweredAtOnceDoesNotNest) {
  Rig rig;
  // Files without locations are moved without any geocoder call, so all 300 finish within the
  // single pass started by flush.
  for (int i = 0; i < 300; ++i) {
    char uuid[40];
    // %012d zero-pads the index to the 12 digits of the UUID's last group.
    std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012d", i);
    rig.writeEventFile(uuid, otherEventLine());
  }
  rig.flush();
  EXPECT_EQ(rig.directory->getUncompressedFiles().size(), 300u);
  EXPECT_TRUE(rig.directory->getNonAnnotatedFiles().empty());
}

TEST(FileRolloverVisitAnnotatorTest, AnnotatedPathChangesOnlyTheFilesOwnPrefix) {
  struct Case {
    std::string in, out;
  };
  // Only the file name's own prefix changes. A directory named vedf_old is kept, an upper-case
  // VEDF_ prefix is still replaced, and an edf_ path comes back unchanged.
  const Case cases[] = {
      {"/d/logs/vedf_" + kUuid + ".log", "/d/logs/edf_" + kUuid + ".log"},
      {"/d/vedf_old/logs/vedf_" + kUuid + ".log", "/d/vedf_old/logs/edf_" + kUuid + ".log"},
      {"/d/logs/VEDF_" + kUuid + ".log", "/d/logs/edf_" + kUuid + ".log"},
      {"/d/logs/edf_" + kUuid + ".log", "/d/logs/edf_" + kUuid + ".log"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileRolloverVisitAnnotator::annotatedPath(c.in), c.out) << c.in;
}

TEST(FileRolloverVisitAnnotatorTest, ARecordWithoutAJsonFormLeavesTheFileUnannotatedButMovesIt) {
  Rig rig;
  // Byte 0xff is not valid UTF-8, so this record has no JSON form; the file is still moved, with
  // its content unchanged.
  rig.scripted->record = PlistDict{{"city", std::string("bad \xff utf8")}};
  const std::string original = locationLine({});
  rig.writeEventFile(kUuid, original);
  rig.flush();
  EXPECT_EQ(readFileText(rig.logs() + "/edf_" + kUuid + ".log"), original);
}

}  // namespace

namespace {

// A process that died while compressing left its temporary file behind; the
// first pass of the next process removes it and nothing else.
TEST(FileRolloverVisitAnnotatorTest, TheFirstPassRemovesCompressedFilesLeftHalfWrittenByAnEarlierProcess) {
  Rig rig(false, 1048576, true);
  // An edz_ name with a .tmp- suffix after .gz is the kind to remove. The kept files are a
  // finished edz_, a .tmp- file with another name, and a vedf_ .tmp- file.
  const std::string abandoned = rig.logs() + "/edz_" + kUuid + ".gz.tmp-4242-1";
  const std::string keep[] = {rig.logs() + "/edz_11111111-2222-3333-4444-555555555555.gz", rig.logs() + "/notes.tmp-1",
                              rig.logs() + "/vedf_x.log.tmp-1-1"};
  std::ofstream(abandoned) << "\x1f\x8b half";
  for (const auto& path : keep) std::ofstream(path) << "x";

  rig.flush();

  EXPECT_FALSE(std::filesystem::exists(abandoned));
  for (const auto& path : keep) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
