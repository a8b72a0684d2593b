// The rollover pass on the real platform: it starts on the event queue and
// goes on on the geocoder's own thread while the recorder keeps writing on
// the event queue and further rollovers start overlapping passes. Every
// event must end up, once, in a compressed file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventLineReader.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/FileRolloverVisitAnnotator.h"
#include "events/FilesystemManager.h"
#include "events/Geocoder.h"
#include "events/VisitFileAnnotator.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PosixPlatform.h"
#include "scheduling/OperationDispatcher.h"
#include "support/EventFileFixtures.h"
#include "support/ScratchDir.h"

using namespace murro;
using namespace murro::testing;

TEST(RolloverConcurrencyTest, PassesOnTheGeocoderThreadLoseAndDuplicateNothing) {
  // The scratch directory is the platform's root, so Info.plist is written into it before
  // installPlatform builds the posix platform from that path.
  ScratchDir dir;
  (void)writeFileAtomically(*posixFileSystem(), dir.file("Info.plist"),
                            plist::encodeBinary(PlistValue(PlistDict{{"CFBundleIdentifier", "com.example.t"}})));
  installPlatform(makePosixPlatform(dir.path()));
  auto locations = platform().files;
  auto files = std::make_shared<FileManager>(locations);
  auto directory =
      std::make_shared<EventDataDirectory>("logs", locations, std::make_shared<FilesystemManager>(locations));
  directory->createDirectory();
  // Small files: a rollover every few events, each starting a pass.
  auto recorder = std::make_shared<EventDataFileRecorder>(EventToJsonConverter::instance(), directory, 4000, 25,
                                                          EventFileType::NON_ANNOTATED);
  // The rollover annotator wraps the recorder and gets its own serial queue ("test:FileRollover")
  // plus a geocoder, an annotator and a zipper, so a pass can begin while the event queue is still
  // taking writes.
  auto head = std::make_shared<FileRolloverVisitAnnotator>(
      recorder,
      std::make_shared<VisitFileAnnotator>(std::make_shared<EventFileToLocationsConverter>(files),
                                           EventToJsonConverter::instance(), files,
                                           std::make_shared<Geocoder>(platform().geocoder)),
      directory, files, std::make_shared<DirectoryLogZipper>(files, "logs", std::make_shared<Zipper>()),
      std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test:FileRollover")));
  auto queue = DefaultOperationDispatcher::eventDispatcher();

  // Four hundred events at a 4000-byte limit give many rollovers, so several passes overlap.
  const int kEvents = 400;
  for (int i = 0; i < kEvents; ++i) {
    EventDetails details = locationDetails({});
    details["n"] = i;
    // Each write is queued on the event queue without waiting, and details are captured by value,
    // so each closure keeps its own n.
    queue->dispatch([head, details] { head->write(EventType::location, platform().clock->now(), details, false); });
  }
  // Flushing through dispatchSync makes the last, partly filled file reach a pass too, and returns
  // only once the flush has run.
  queue->dispatchSync([head] { head->flush(); });

  // Passes finish on the geocoder's thread; wait until nothing is left to do.
  for (int tries = 0; tries < 2000; ++tries) {
    if (directory->getNonAnnotatedFiles().empty() && directory->getUncompressedFiles().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An empty synchronous block waits out whatever is still queued on the event queue before the
  // checks run.
  queue->dispatchSync([] {});
  ASSERT_TRUE(directory->getNonAnnotatedFiles().empty());
  ASSERT_TRUE(directory->getUncompressedFiles().empty());

  // A multiset keeps duplicates, so count(i) shows whether event i was written twice.
  std::multiset<int> seen;
  std::size_t annotations = 0, compressedFiles = 0;
  for (const auto& path : directory->getCompressedFiles()) {
    ++compressedFiles;
    for (const auto& e : readEventLines(eventFileText(path))) {
      // Reverse-geocoding lines are the annotations a pass adds, so their total is compared with
      // the number of compressed files.
      if (e.eventType == static_cast<int>(EventType::reverseGeocoding)) ++annotations;
      if (e.eventType == static_cast<int>(EventType::location)) seen.insert(e.record["details"]["n"].get<int>());
    }
  }
  // The size check catches duplicates or losses in bulk; the loop below names each n that is
  // missing or repeated.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
  EXPECT_EQ(annotations, compressedFiles) << "each finished file annotated exactly once";
}
