#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "events/FileManager.h"
#include "events/OldFileDeleter.h"
#include "platform/Platform.h"
#include "sdk/PellikAppContext.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::RecordingEventRecorder;
using murro::testing::TestSandbox;

namespace {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(EventFileManagerTest, ConcatenatesFilesInOrder) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"}) {
    paths.push_back(sandbox.dir() + "/" + name);
    std::ofstream(paths.back()) << name << "-bytes;";
  }
  EXPECT_EQ(text(manager.concatenateFiles(paths)), "a-bytes;b-bytes;c-bytes;");
  EXPECT_EQ(text(manager.concatenateFiles({paths[2], paths[0]})), "c-bytes;a-bytes;");
  EXPECT_TRUE(manager.concatenateFiles({}).empty());
}

TEST(EventFileManagerTest, AnUnreadableFileAddsNoBytes) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  const std::string present = sandbox.dir() + "/present";
  std::ofstream(present) << "data";
  const std::string missing = sandbox.dir() + "/missing";
  EXPECT_EQ(text(manager.concatenateFiles({missing, present})), "data");
  EXPECT_TRUE(sandbox.console().consoleContains("FileManager: Could not read file, doesnt exist: '" + missing + "'"));
}

TEST(EventFileManagerTest, MoveNeverReplacesAnExistingFile) {
  TestSandbox sandbox;
  FileManager manager(platform().files);
  const std::string from = sandbox.dir() + "/vedf_X.log", to = sandbox.dir() + "/edf_X.log";
  std::ofstream(from) << "new";
  std::ofstream(to) << "old";
  EXPECT_FALSE(manager.moveFile(from, to));
  EXPECT_TRUE(manager.fileExistsAtPath(from));
  std::filesystem::remove(to);
  EXPECT_TRUE(manager.moveFile(from, to));
  EXPECT_FALSE(manager.fileExistsAtPath(from));
  auto read = manager.readFile(to, "test");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(text(*read), "new");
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
    errno = EBADF;
    const auto removed = manager.removeFile(c.path);
    ASSERT_FALSE(removed) << c.path;
    EXPECT_TRUE(removed.error() == c.error) << removed.error().message();
    EXPECT_EQ(removed.error().message(), c.description);
  }
  const std::string present = sandbox.dir() + "/edz_present.gz";
  std::ofstream(present) << "zipped";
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
  EXPECT_TRUE(handle->appendData("line2\n"));
  handle->close();
  EXPECT_EQ(text(*manager.readFile(path, "test")), "line1\nline2\n");
  EXPECT_EQ(manager.openFile(sandbox.dir() + "/absent"), nullptr);
}

TEST(OldFileDeleterTest, DeletesAFileOneSecondPastExpiryAndKeepsOneAtTheExactDate) {
  struct Case {
    std::chrono::microseconds pastExpiry;
    bool deleted;
  };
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
    OldFileDeleter(fileManager, recorder).deleteFiles({path}, 604800);

    EXPECT_EQ(fileManager->fileExistsAtPath(path), !c.deleted) << c.pastExpiry.count();
    auto events = recorder->ofType(EventType::oldEventFileDeleted);
    ASSERT_EQ(events.size(), c.deleted ? 1u : 0u) << c.pastExpiry.count();
    if (c.deleted) {
      EXPECT_EQ(events[0].details,
                (EventDetails{{"file", path},
                              {"create_date", PellikAppContext::usLocaleFormatter().format(*created->creationDate)}}));
    }
  }
}

TEST(OldFileDeleterTest, AFileThatCannotBeStatedIsLeftAlone) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  OldFileDeleter(std::make_shared<FileManager>(platform().files), recorder)
      .deleteFiles({sandbox.dir() + "/missing.gz"}, 0);
  EXPECT_TRUE(recorder->events().empty());
}
