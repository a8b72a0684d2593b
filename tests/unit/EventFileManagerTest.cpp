/*
 * Tests FileManager's basic file operations and OldFileDeleter's age-based purge. Each test gets a
 * TestSandbox that supplies a scratch directory, a virtual clock and a captured console.
 * FileManager is built over platform().files, and the fault-injection test also passes in an
 * injected file system. The OldFileDeleter tests move the virtual clock relative to a file's
 * creation date to decide which files count as expired. They then check the files left on disk,
 * the events recorded, the stored error and the deletion counts reported to the activity observer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "app/DateTexts.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/FileManager.h"
#include "events/OldFileDeleter.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "support/DeletionCounter.h"
#include "support/FaultInjectionFileSystem.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::RecordingEventRecorder;
using murro::testing::TestSandbox;

namespace {

// Copies the raw bytes into a string so contents compare as text.
std::string bytesText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(EventFileManagerTest, ConcatenatesFilesInOrder) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"}) {
    paths.push_back(sandbox.dir() + "/" + name);
    std::ofstream(paths.back()) << name << "-bytes;";
  }
  // Output order follows the list passed in, not the file names, and an empty list gives no bytes.
  EXPECT_EQ(bytesText(manager.concatenateFiles(paths)), "a-bytes;b-bytes;c-bytes;");
  EXPECT_EQ(bytesText(manager.concatenateFiles({paths[2], paths[0]})), "c-bytes;a-bytes;");
  EXPECT_TRUE(manager.concatenateFiles({}).empty());
}

TEST(EventFileManagerTest, AnUnreadableFileAddsNoBytes) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  const std::string present = sandbox.dir() + "/present";
  std::ofstream(present) << "data";
  const std::string missing = sandbox.dir() + "/missing";
  // The missing file is skipped with a console message while the readable one is still read.
  EXPECT_EQ(bytesText(manager.concatenateFiles({missing, present})), "data");
  EXPECT_TRUE(sandbox.console().consoleContains("FileManager: Could not read file, doesnt exist: '" + missing + "'"));
}

TEST(EventFileManagerTest, MoveNeverReplacesAnExistingFile) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  const std::string from = sandbox.dir() + "/vedf_X.log", to = sandbox.dir() + "/edf_X.log";
  std::ofstream(from) << "new";
  std::ofstream(to) << "old";
  // The destination already exists, so the move fails and the source stays. Only after the
  // destination is removed does the move succeed and carry the new contents over.
  EXPECT_FALSE(manager.moveFile(from, to));
  EXPECT_TRUE(manager.fileExistsAtPath(from));
  std::filesystem::remove(to);
  EXPECT_TRUE(manager.moveFile(from, to));
  EXPECT_FALSE(manager.fileExistsAtPath(from));
  auto read = manager.readFile(to, "test");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(bytesText(*read), "new");
}

// A failed removal carries the failing call's own error: errno is no guide
// after the std::filesystem calls underneath.
TEST(EventFileManagerTest, RemovalReportsTheFailingCallsOwnError) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  struct Case {
    std::string path;
    std::errc error;
    const char* description;
  };
  const Case cases[] = {
      {sandbox.dir() + "/edz_missing.gz", std::errc::no_such_file_or_directory, "No such file or directory"},
      {sandbox.dir() + "/edz_" + std::string(300, 'n') + ".gz", std::errc::filename_too_long, "File name too long"},
  };
  for (const auto& c : cases) {
    // errno is set to an unrelated value first, so an error taken from errno would read as a bad
    // descriptor and fail the comparison.
    errno = EBADF;
    const auto removed = manager.removeFile(c.path);
    ASSERT_FALSE(removed) << c.path;
    EXPECT_TRUE(removed.error() == c.error) << removed.error().message();
    EXPECT_EQ(removed.error().message(), c.description);
  }
  const std::string present = sandbox.dir() + "/edz_present.gz";
  std::ofstream(present) << "zipped";
  // A successful removal converts to true and the file is gone afterwards.
  EXPECT_TRUE(manager.removeFile(present));
  EXPECT_FALSE(manager.fileExistsAtPath(present));
}

TEST(EventFileManagerTest, OpenFileAppendsAtTheEnd) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  const std::string path = sandbox.dir() + "/edf_Y.log";
  std::ofstream(path) << "line1\n";
  auto handle = manager.openFile(path);
  ASSERT_TRUE(handle);
  // The handle appends after the existing "line1", not over it.
  EXPECT_TRUE(handle->appendData("line2\n"));
  handle->close();
  EXPECT_EQ(bytesText(*manager.readFile(path, "test")), "line1\nline2\n");
  // Opening a path that does not exist gives nullptr instead of creating the file.
  EXPECT_EQ(manager.openFile(sandbox.dir() + "/absent"), nullptr);
}

TEST(OldFileDeleterTest, DeletesAFileOneSecondPastExpiryAndKeepsOneAtTheExactDate) {
  struct Case {
    std::chrono::microseconds pastExpiry;
    bool deleted;
  };
  // The limit is strict. One second past seven days deletes the file, while exactly seven days or
  // one second short keeps it.
  const Case cases[] = {
      {std::chrono::seconds(1), true},
      {std::chrono::microseconds(0), false},
      {std::chrono::seconds(-1), false},
  };
  for (const auto& c : cases) {
    TestSandbox sandbox;
    auto fileManager = std::make_shared<FileManager>(platform().files);
    const std::string path = sandbox.dir() + "/edz_OLD.gz";
    std::ofstream(path) << "zipped";
    auto created = fileManager->attributesOfFile(path);
    ASSERT_TRUE(created && created->creationDate);
    // The SDK's clock is virtual here: put "now" seven days (plus the case's
    // offset) after the moment the file system says the file was made.
    sandbox.sim().clock->set(*created->creationDate + std::chrono::seconds(604800) + c.pastExpiry);

    auto recorder = std::make_shared<RecordingEventRecorder>();
    // 604800 seconds is seven days, the maximum age.
    OldFileDeleter(fileManager, recorder).deleteFiles({path}, 604800);

    EXPECT_EQ(fileManager->fileExistsAtPath(path), !c.deleted) << c.pastExpiry.count();
    auto events = recorder->ofType(EventType::oldEventFileDeleted);
    ASSERT_EQ(events.size(), c.deleted ? 1u : 0u) << c.pastExpiry.count();
    if (c.deleted) {
      // The deletion event names the path and the creation date, formatted with the US locale
      // formatter.
      EXPECT_EQ(events[0].details,
                (EventDetails{{"file", path},
                              {"create_date", DateTexts::usLocaleFormatter().format(*created->creationDate)}}));
    }
  }
}

TEST(OldFileDeleterTest, AFileThatCannotBeStatedIsLeftAlone) {
  auto fs = std::make_shared<murro::testing::FaultInjectionFileSystem>();
  murro::testing::SandboxOptions options;
  options.fileSystem = fs;
  TestSandbox sandbox(options);
  // Old enough to go, and there: only the failing status keeps it.
  const std::string path = sandbox.dir() + "/edz_old.gz";
  std::ofstream(path) << "lines";
  platform().files->fileCreated(path);
  sandbox.sim().clock->set(sandbox.sim().clock->now() + std::chrono::hours(24 * 30));
  auto recorder = std::make_shared<RecordingEventRecorder>();
  // The FileManager uses the same injected file system as the sandbox, so its status calls can be
  // made to fail.
  OldFileDeleter deleter(std::make_shared<FileManager>(platform().files, fs), recorder);

  // Only the first status call on a path containing "edz_old" fails, with permission_denied, and
  // later calls succeed.
  fs->failNth(murro::testing::FsOp::kStatus, 1, std::errc::permission_denied, "edz_old");
  deleter.deleteFiles({path}, 604800);
  ASSERT_EQ(fs->calls(murro::testing::FsOp::kStatus, "edz_old"), 1) << "the status was asked for, and failed";
  EXPECT_TRUE(std::filesystem::exists(path));
  // A file whose status failed is neither deleted nor reported, even though it is thirty days old.
  EXPECT_TRUE(recorder->events().empty());

  // With the status readable again, the same file goes.
  deleter.deleteFiles({path}, 604800);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(recorder->ofType(EventType::oldEventFileDeleted).size(), 1u);
}

TEST(OldFileDeleterTest, WhatAPurgeCostIsOneStoredErrorWithTheFilesAndEventsItDeleted) {
  TestSandbox sandbox;
  // Clearing the stored errors first means the single error checked below comes from this purge.
  Tracer::errorManager().clear();
  auto counter = std::make_shared<murro::testing::DeletionCounter>();
  // The counter receives the purge's deletion counts, and it is detached at the end so it does not
  // outlive the test.
  setSdkActivityObserver(counter);
  auto fileManager = std::make_shared<FileManager>(platform().files);
  const Date start = sandbox.sim().clock->now();
  auto compressed = [&](const std::string& name, const std::string& lines) {
    const std::string path = sandbox.dir() + "/" + name;
    Zipper zipper;
    EXPECT_TRUE(zipper.compress(Bytes(lines.begin(), lines.end()), "test", path));
    return path;
  };
  // Written as the SDK writes them: three and two event lines.
  const auto three = compressed("edz_A.gz", "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n");
  const auto two = compressed("edz_B.gz", "{\"b\":1}\n{\"b\":2}\n");
  const std::string garbage = sandbox.dir() + "/edz_C.gz";
  std::ofstream(garbage) << "not gzip at all";
  // The garbage file is not gzip, so it counts as a deleted file but adds no events.
  platform().files->fileCreated(garbage);
  // The young file is created three days after the others, so it is only about four days old at
  // the second purge.
  sandbox.sim().clock->set(start + std::chrono::hours(24 * 3));
  const auto young = compressed("edz_D.gz", "{\"d\":1}\n");

  OldFileDeleter deleter(fileManager, std::make_shared<RecordingEventRecorder>());
  // One second short of seven days nothing qualifies, and no error is stored, so the single-error
  // check below still holds.
  sandbox.sim().clock->set(start + std::chrono::hours(24 * 7) - std::chrono::seconds(1));
  deleter.deleteFiles({three, two, garbage, young}, 604800);  // nothing old enough yet: nothing to tell
  sandbox.sim().clock->set(start + std::chrono::hours(24 * 7) + std::chrono::seconds(1));
  deleter.deleteFiles({three, two, garbage, young}, 604800);
  setSdkActivityObserver(nullptr);

  for (const auto& path : {three, two, garbage}) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(young));
  const auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  // Five events are the three lines of edz_A plus the two of edz_B, and the unreadable garbage
  // file is counted separately.
  EXPECT_EQ(errors[0].message,
            "Deleted 3 event files holding 5 events (1 of the files could not be read) that had waited more than 7 "
            "days for an upload");
  // Exactly one report reaches the observer, covering three files and five events.
  EXPECT_EQ(counter->expired(), (std::vector<std::pair<std::size_t, std::size_t>>{{3, 5}}));
}
