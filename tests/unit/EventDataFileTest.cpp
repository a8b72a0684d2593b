/*
 * Exercises the event file layer: how EventDataFile counts, stages and writes lines and logs
 * failures, how EventDataFileRecorder creates files, rolls over at a character limit and refuses
 * new files when free space is short, and how EventDataDirectory sorts files into kinds by prefix
 * and extension. In-memory doubles stand in for the file handle and the converter, so tests
 * control line content and capture each write call. Other tests use real files in a sandbox
 * directory and lower the process file-size limit so the kernel cuts writes short. Failures are
 * checked through the tracer's shared error store, which tests read, and clear where several
 * scenarios share one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFile.h"
#include "events/EventDataFileRecorder.h"
#include "events/FilesystemManager.h"
#include "platform/Platform.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::TestSandbox;

namespace {

// 2 to the 20th bytes; the free-space thresholds below are written in these units.
constexpr std::uint64_t kMB = 1048576;

// Collects every string handed to it, in order, into a vector the test owns, and reports each
// write as failed when built with fail, so counting and logging can be checked without a real
// file.
class CapturingHandle final : public IFileHandle {
 public:
  explicit CapturingHandle(std::vector<std::string>& writes, bool fail = false) : writes_(writes), fail_(fail) {}
  bool writeData(std::string_view data) override {
    writes_.emplace_back(data);
    return !fail_;
  }
  // Appends take the same path, so both kinds of write are captured alike.
  bool appendData(std::string_view data) override { return writeData(data); }
  void close() override {}

 private:
  // The test's vector must outlive the handle, which is why each test declares it before the file.
  std::vector<std::string>& writes_;
  bool fail_;
};

// Every line has the same, chosen length; the content is the record's business.
class FixedLineConverter final : public IEventConverter {
 public:
  explicit FixedLineConverter(std::size_t length) : length_(length) {}
  // Ignores the event, its type and its date: a length of 1022 gives 1023 bytes per line with its
  // newline, so file sizes follow directly from line counts.
  std::string convert(const EventDetails&, EventType, Date) override { return std::string(length_, 'x'); }

 private:
  std::size_t length_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Messages in the tracer's shared error store, in stored order.
std::vector<std::string> storedErrorMessages() {
  std::vector<std::string> out;
  for (const auto& e : Tracer::errorManager().get()) out.push_back(e.message);
  return out;
}

struct FileRig {
  std::shared_ptr<EventDataDirectory> directory;
  std::shared_ptr<EventDataFileRecorder> recorder;
};

// Creates the logs directory on the current platform's files and a recorder writing non-annotated
// files with fixed-length lines and the given character limit.
FileRig makeRig(std::size_t lineLength, std::int64_t maxChars) {
  auto files = platform().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  directory->createDirectory();
  auto recorder = std::make_shared<EventDataFileRecorder>(std::make_shared<FixedLineConverter>(lineLength), directory,
                                                          maxChars, 25, EventFileType::NON_ANNOTATED);
  return {directory, recorder};
}

// Limits the size of files this process writes, so the kernel takes part of
// a write and refuses the rest, until destroyed.
struct FileSizeLimit {
  // SIGXFSZ is ignored first, so a write past the limit fails instead of ending the process; only
  // the soft limit is lowered, and active records whether setrlimit accepted it.
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    ::getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit limited = previous;
    limited.rlim_cur = bytes;
    active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  // Puts the old limit back, then the old signal action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
  }
  struct sigaction previousAction {};
  struct rlimit previous {};
  bool active = false;
};

}  // namespace

TEST(EventDataFileTest, EachLineCountsItsUserPerceivedCharactersPlusTwo) {
  struct Case {
    const char* name;
    std::string line;
    std::int64_t counted;
  };
  const Case cases[] = {
      {"ten ASCII characters", "0123456789", 12},
      {"empty line of a failed event", "", 2},
      {"precomposed e-acute (two bytes)", "\xC3\xA9", 3},
      {"e and a combining acute", "e\xCC\x81", 3},
      {"a flag of two regional indicators", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", 3},
      {"family joined by zero-width joiners",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 3},
  };
  // A fresh file per case is written twice: counts add up, so the second line doubles the total.
  for (const auto& c : cases) {
    std::vector<std::string> writes;
    EventDataFile file("/x/vedf_A.log", std::make_unique<CapturingHandle>(writes));
    file.writeLine(c.line);
    EXPECT_EQ(file.numCharactersWritten(), c.counted) << c.name;
    EXPECT_EQ(file.numCharactersSinceLastFlush(), c.counted) << c.name;
    file.writeLine(c.line);
    EXPECT_EQ(file.numCharactersWritten(), 2 * c.counted) << c.name;
  }
}

// Lines are scanned for non-ASCII bytes in blocks: one anywhere, at any
// length, must still send the line to the grapheme count.
TEST(EventDataFileTest, ANonAsciiCharacterIsFoundAtEveryPositionAndLength) {
  // Every length from 2 to 48 with the two-byte character at every start position; the count is
  // length minus 1 characters plus 2, e.g. length 10 counts 11.
  for (std::size_t length = 2; length <= 48; ++length) {
    for (std::size_t at = 0; at + 2 <= length; ++at) {
      std::string line(length, 'a');
      line.replace(at, 2, "\xC3\xA9");  // two bytes, one character
      std::vector<std::string> writes;
      EventDataFile file("/x/vedf_A.log", std::make_unique<CapturingHandle>(writes));
      file.writeLine(line);
      ASSERT_EQ(file.numCharactersWritten(), static_cast<std::int64_t>(length - 1 + 2)) << length << " " << at;
    }
  }
}

// The newline goes out with its line in the same call: two writes for two lines, the empty one a
// lone newline.
TEST(EventDataFileTest, LineAndLineFeedGoDownInOneWrite) {
  std::vector<std::string> writes;
  EventDataFile file("/x/vedf_A.log", std::make_unique<CapturingHandle>(writes));
  file.writeLine("{\"a\":1}");
  file.writeLine("");
  EXPECT_EQ(writes, (std::vector<std::string>{"{\"a\":1}\n", "\n"}));
}

TEST(EventDataFileTest, StagedLinesGoDownTogetherInOneWrite) {
  std::vector<std::string> writes;
  EventDataFile file("/x/vedf_A.log", std::make_unique<CapturingHandle>(writes));
  file.stageLine("{\"a\":1}");
  file.stageLine("");
  file.stageLine("{\"b\":2}");
  EXPECT_TRUE(writes.empty()) << "nothing reaches the file before the write";
  EXPECT_EQ(file.numCharactersWritten(), 9 + 2 + 9);
  // One write carries every staged line with its newline.
  file.writeStagedLines();
  file.writeStagedLines();  // nothing left: no empty write
  EXPECT_EQ(writes, (std::vector<std::string>{"{\"a\":1}\n\n{\"b\":2}\n"}));
}

// Reaching the threshold restarts only the since-last-flush count; the total keeps running.
TEST(EventDataFileTest, SinceLastFlushCountRestartsWhenTheNextLineWouldReachTheThreshold) {
  std::vector<std::string> writes;
  EventDataFile file("/x/vedf_A.log", std::make_unique<CapturingHandle>(writes));
  // 7000 characters count 7002; a 164-character line counts 166 and its n
  // (165) takes the running count to 7167, just under 7168: no restart.
  file.writeLine(std::string(7000, 'a'));
  file.writeLine(std::string(164, 'b'));
  EXPECT_EQ(file.numCharactersSinceLastFlush(), 7002 + 166);
  // Now any line reaches the threshold: the count restarts before adding it.
  file.writeLine("c");
  // After the restart it holds only the one-character line: 1 plus 2.
  EXPECT_EQ(file.numCharactersSinceLastFlush(), 3);
  EXPECT_EQ(file.numCharactersWritten(), 7002 + 166 + 3);
}

// With a null handle lines are not counted, and writeLine and close each store one error, in call
// order.
TEST(EventDataFileTest, WithoutAStreamNothingIsCountedAndTheLossIsLogged) {
  TestSandbox sandbox;
  EventDataFile file("/x/vedf_A.log", nullptr);
  file.writeLine("0123456789");
  file.close();
  EXPECT_EQ(file.numCharactersWritten(), 0);
  EXPECT_EQ(storedErrorMessages(),
            (std::vector<std::string>{"no stream/filehandle, unable to write", "no stream, unable to close"}));
}

// The failed write still counts 10 plus 2, and one error naming the path is stored.
TEST(EventDataFileTest, AFailedWriteIsLoggedAndStillCounted) {
  TestSandbox sandbox;
  std::vector<std::string> writes;
  EventDataFile file("/x/vedf_A.log", std::make_unique<CapturingHandle>(writes, /*fail=*/true));
  file.writeLine("0123456789");
  EXPECT_EQ(file.numCharactersWritten(), 12);
  EXPECT_EQ(storedErrorMessages(),
            std::vector<std::string>{"Fail to write to file [/x/vedf_A.log].\nException caught."});
}

// A real file under a 100-byte limit: 60 bytes fit, the second 60 would end at 120 so the kernel
// takes 40 and refuses the rest, and the third 30 bytes must follow the first line directly, so
// those 40 bytes may not stay in the file.
TEST(EventDataFileTest, AWriteCutShortLeavesNoHalfLineBeforeTheNext) {
  TestSandbox sandbox;
  const std::string path = sandbox.dir() + "/limited.log";
  auto opened = posixFileSystem()->openForWriting(path, OpenForWriting::kCreateOrTruncate, 0600);
  ASSERT_TRUE(opened);
  FileHandle handle(std::move(opened).value());
  auto limit = std::make_unique<FileSizeLimit>(100);
  // Stops here if the limit could not be set, rather than passing without any short write.
  ASSERT_TRUE(limit->active);

  const std::string first(59, 'a'), second(59, 'b'), third(29, 'c');
  const bool wroteFirst = handle.writeData(first + "\n");
  const bool wroteSecond = handle.writeData(second + "\n");
  const bool wroteThird = handle.writeData(third + "\n");

  // Lifts the limit before the assertions, so gtest's output and later tests run without it.
  limit.reset();
  EXPECT_TRUE(wroteFirst);
  EXPECT_FALSE(wroteSecond);
  EXPECT_TRUE(wroteThird);
  handle.close();
  EXPECT_EQ(readAll(path), first + "\n" + third + "\n");
}

// The staged batch is 60 + 60 + 30 = 150 bytes in one write; the file ends with the first and
// third lines, 90 bytes, and the broken second line is dropped.
TEST(EventDataFileTest, ABatchCutShortKeepsItsWholeLinesAndTriesTheLinesAfterTheBrokenOne) {
  TestSandbox sandbox;
  const std::string path = sandbox.dir() + "/limited.log";
  auto opened = posixFileSystem()->openForWriting(path, OpenForWriting::kCreateOrTruncate, 0600);
  ASSERT_TRUE(opened);
  EventDataFile file(path, std::make_unique<FileHandle>(std::move(opened).value()));
  auto limit = std::make_unique<FileSizeLimit>(100);
  ASSERT_TRUE(limit->active);

  // One write of all three: the kernel takes the first line and part of the
  // second. Written one at a time, the second would fail and the third fit.
  const std::string first(59, 'a'), second(59, 'b'), third(29, 'c');
  file.stageLine(first);
  file.stageLine(second);
  file.stageLine(third);
  file.writeStagedLines();

  limit.reset();
  file.close();
  EXPECT_EQ(readAll(path), first + "\n" + third + "\n");
  EXPECT_EQ(file.numCharactersWritten(), 61 + 61 + 31) << "a lost line still counts";
  // The whole batch stores one error naming the path.
  EXPECT_EQ(storedErrorMessages(),
            std::vector<std::string>{"Fail to write to file [" + path + "].\nException caught."});
}

// The first write creates a single vedf_ file whose name has 36 characters between the prefix and
// .log, holding just that line.
TEST(EventDataFileRecorderTest, FirstWriteCreatesANonAnnotatedFileAndIsWritten) {
  TestSandbox sandbox;
  auto rig = makeRig(10, 1048576);
  EXPECT_EQ(rig.recorder->write(EventType::visit, murro::testing::testEpoch(), {}, true),
            EventDataFileRecorderResult::written);
  auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = std::filesystem::path(files[0]).filename().string();
  EXPECT_EQ(name.rfind("vedf_", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("vedf_").size() + 36 + std::string(".log").size()) << name;
  EXPECT_EQ(readAll(files[0]), "xxxxxxxxxx\n");
}

TEST(EventDataFileRecorderTest, RollsOverOnTheFirstWriteAfterTheCountExceedsTheLimit) {
  TestSandbox sandbox;
  // 1022 characters count 1024: after 1024 lines the file holds exactly 1,048,576.
  auto rig = makeRig(1022, 1048576);
  const Date now = murro::testing::testEpoch();
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.recorder->write(EventType::location, now, {}, true), EventDataFileRecorderResult::written);
  auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string first = files[0];

  // At exactly the limit the next line still goes into the same file...
  EXPECT_EQ(rig.recorder->write(EventType::location, now, {}, true), EventDataFileRecorderResult::written);
  EXPECT_EQ(rig.directory->getNonAnnotatedFiles(), std::vector<std::string>{first});
  // ...and the write after that, finding the count above the limit, starts the next file.
  EXPECT_EQ(rig.recorder->write(EventType::location, now, {}, true), EventDataFileRecorderResult::rolledOver);
  files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 2u);
  // The listing order is not relied on, so the new file is whichever one differs from the first.
  const std::string second = files[0] == first ? files[1] : files[0];
  // 1025 lines of 1023 bytes: the 1024 that reach the limit plus the one written at it.
  EXPECT_EQ(std::filesystem::file_size(first), 1025u * 1023u);
  EXPECT_EQ(readAll(second), std::string(1022, 'x') + "\n");
}

// Of 1027 events, 1025 land in the first file and the last two start the second, just as single
// writes would split them.
TEST(EventDataFileRecorderTest, ABatchIsSplitExactlyWhereOneWriteAtATimeWouldRollOver) {
  TestSandbox sandbox;
  // As above: 1024 lines of 1022 characters fill the file to exactly the
  // limit, the 1025th still goes in, and the 1026th starts the next file.
  auto rig = makeRig(1022, 1048576);
  std::vector<QueuedEvent> events(1027, QueuedEvent{EventType::location, {}});
  int clockReads = 0;
  rig.recorder->write(
      events, [&] { return murro::testing::testEpoch() + std::chrono::seconds(clockReads++); }, true);
  EXPECT_EQ(clockReads, 1027) << "one capture time per event";
  auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 2u);
  // Sorted largest first, since the listing order is not fixed and the first file is the larger.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::filesystem::file_size(a) > std::filesystem::file_size(b);
  });
  EXPECT_EQ(std::filesystem::file_size(files[0]), 1025u * 1023u);
  EXPECT_EQ(readAll(files[1]), std::string(1022, 'x') + "\n" + std::string(1022, 'x') + "\n");
}

// flush closes the open file; the next write opens a new one, so two files hold one line each.
TEST(EventDataFileRecorderTest, AfterFlushTheNextWriteOpensANewFileAndIsWritten) {
  TestSandbox sandbox;
  auto rig = makeRig(10, 1048576);
  const Date now = murro::testing::testEpoch();
  rig.recorder->write(EventType::visit, now, {}, true);
  rig.recorder->flush();
  // A second flush with no file open must do nothing.
  rig.recorder->flush();  // nothing open: nothing to do
  EXPECT_EQ(rig.recorder->write(EventType::visit, now, {}, true), EventDataFileRecorderResult::written);
  auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_EQ(readAll(f), "xxxxxxxxxx\n");
}

// The same text is expected on stdout and in the error store.
constexpr const char* kNoRoomError = "Less than 11 MB free: no new vedf file, events are dropped until there is room";

// A file is opened only with at least 11 whole megabytes free; nullopt leaves the real free space
// in force.
TEST(EventDataFileRecorderTest, ANewFileNeedsMoreThanTenMegabytesFree) {
  struct Case {
    std::optional<std::uint64_t> freeBytes;
    bool created;
  };
  const Case cases[] = {
      {10 * kMB, false}, {11 * kMB - 1, false},                        // 10.99 MB counts as 10
      {0, false},        {11 * kMB, true},      {std::nullopt, true},  // the real file system, which has room
  };
  for (const auto& c : cases) {
    // A fresh sandbox and a cleared error store for each case, so its stdout and stored messages
    // stand alone.
    TestSandbox sandbox;
    sandbox.sim().files->setFreeSpaceOverride(c.freeBytes);
    Tracer::errorManager().clear();
    auto rig = makeRig(10, 1048576);
    rig.recorder->write(EventType::visit, murro::testing::testEpoch(), {}, true);
    const auto label = c.freeBytes ? std::to_string(*c.freeBytes) : std::string("statvfs");
    EXPECT_EQ(rig.directory->getNonAnnotatedFiles().size(), c.created ? 1u : 0u) << label;
    const auto out = sandbox.console().stdoutLines();
    // The refusal is printed to stdout behind the unrecoverable-error prefix and the recorder's
    // name.
    const bool reported =
        std::find(out.begin(), out.end(),
                  std::string("-----------UNRECOVERABLE ERROR--------------: EventDataFileRecorder: ") +
                      kNoRoomError) != out.end();
    EXPECT_EQ(reported, !c.created) << label;
    EXPECT_EQ(storedErrorMessages(), c.created ? std::vector<std::string>{} : std::vector<std::string>{kNoRoomError})
        << label;
  }
}

// Counts the events the recorder reports as dropped, by kind.
class DropCounter final : public ISdkActivityObserver {
 public:
  // Both methods hold the mutex, so counting and reading never overlap.
  void eventDropped(const std::string& type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++dropped_[type];
  }
  // Returns a copy taken under the lock.
  std::map<std::string, int> dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> dropped_;
};

// Drops are counted per kind across both episodes, visit 1 and location 2 and then location 2,
// giving visit 1 and location 4, but each episode stores a single error, not one per event.
TEST(EventDataFileRecorderTest, EachEpisodeWithoutRoomIsOneStoredErrorAndEveryDroppedEventIsCounted) {
  TestSandbox sandbox;
  Tracer::errorManager().clear();
  auto counter = std::make_shared<DropCounter>();
  // Installed before any write and removed before the counts are read.
  setSdkActivityObserver(counter);
  auto rig = makeRig(10, 1048576);
  const Date now = murro::testing::testEpoch();

  // First episode: three events and no file for any of them.
  sandbox.sim().files->setFreeSpaceOverride(10 * kMB);
  for (auto type : {EventType::visit, EventType::location, EventType::location})
    rig.recorder->write(type, now, {}, true);
  EXPECT_TRUE(rig.directory->getNonAnnotatedFiles().empty());

  // Room again: the next event opens a file, and the episode is over.
  sandbox.sim().files->setFreeSpaceOverride(11 * kMB);
  rig.recorder->write(EventType::visit, now, {}, true);
  // Closing the file makes the next write try to open a new one, which meets the low space again.
  rig.recorder->flush();

  // Second episode: two more.
  sandbox.sim().files->setFreeSpaceOverride(kMB);
  rig.recorder->write(EventType::location, now, {}, true);
  rig.recorder->write(EventType::location, now, {}, true);
  setSdkActivityObserver(nullptr);

  EXPECT_EQ(counter->dropped(), (std::map<std::string, int>{{eventDescription(EventType::visit), 1},
                                                            {eventDescription(EventType::location), 4}}));
  EXPECT_EQ(storedErrorMessages(), (std::vector<std::string>{kNoRoomError, kNoRoomError}));
  const auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readAll(files[0]), "xxxxxxxxxx\n");
}

// At 10 MB free the first write is refused yet reports written and its event is lost; the second,
// with room, creates the file holding only its own line.
TEST(EventDataFileRecorderTest, AWriteRefusedForSpaceIsLostAndTheNextTriesAgain) {
  TestSandbox sandbox;
  sandbox.sim().files->setFreeSpaceOverride(10 * kMB);
  auto rig = makeRig(10, 1048576);
  const Date now = murro::testing::testEpoch();
  EXPECT_EQ(rig.recorder->write(EventType::visit, now, {}, true), EventDataFileRecorderResult::written);
  sandbox.sim().files->setFreeSpaceOverride(11 * kMB);
  EXPECT_EQ(rig.recorder->write(EventType::location, now, {}, true), EventDataFileRecorderResult::written);
  auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readAll(files[0]), "xxxxxxxxxx\n");
}

// Files are listed by prefix and exact extension, including those in subdirectories
// (nested/edf_I.log); log.txt, other extensions, .tmp and other trailing suffixes are left out,
// and only an edz file ending .gz.damaged is set aside.
TEST(EventDataDirectoryTest, ListsEachKindByPrefixAndExactExtension) {
  TestSandbox sandbox;
  auto files = platform().files;
  EventDataDirectory directory("logs", files, std::make_shared<FilesystemManager>(files));
  directory.createDirectory();
  const std::string dir = sandbox.dir() + "/Documents/logs";
  std::filesystem::create_directories(dir + "/nested");
  for (const char* name :
       {"vedf_A.log", "edf_B.log", "edz_C.gz", "edf_D.gz", "edf_E.log.tmp", "edz_F.gzip", "vedf_G.txt", "xedf_H.log",
        "nested/edf_I.log", "log.txt", "edz_J.gz.damaged", "edf_K.log.damaged"})
    std::ofstream(dir + "/" + name) << "x";

  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(directory.getNonAnnotatedFiles()), (std::vector<std::string>{dir + "/vedf_A.log"}));
  EXPECT_EQ(sorted(directory.getUncompressedFiles()),
            (std::vector<std::string>{dir + "/edf_B.log", dir + "/nested/edf_I.log"}));
  EXPECT_EQ(sorted(directory.getCompressedFiles()), (std::vector<std::string>{dir + "/edz_C.gz"}));
  EXPECT_EQ(sorted(directory.getSetAsideFiles()), (std::vector<std::string>{dir + "/edz_J.gz.damaged"}));
  // Joins the directory and the given name without needing the file to exist.
  EXPECT_EQ(directory.getLogFilePath("edz_X.gz"), dir + "/edz_X.gz");
}

// Matching looks at the last path component only: a vedf directory name does not count, the
// extension is case-sensitive, a bare prefix or a bare extension fails, and a name without a
// directory still matches.
TEST(EventDataDirectoryTest, FileKindMatchingTable) {
  struct Case {
    const char* path;
    const EventFileType* type;
    bool matches;
  };
  const Case cases[] = {
      {"/d/vedf_1.log", &EventFileType::NON_ANNOTATED, true},
      {"/d/vedf_1.log", &EventFileType::UNZIPPED, false},  // "edf" must not match a "vedf" file
      {"/d/edf_1.log", &EventFileType::UNZIPPED, true},
      {"/d/edf_1.log", &EventFileType::NON_ANNOTATED, false},
      {"/d/edz_1.gz", &EventFileType::ZIPPED, true},
      {"/d/edz_1.log", &EventFileType::ZIPPED, false},
      {"/d/edz_1.gz.damaged", &EventFileType::SET_ASIDE, true},
      {"/d/edz_1.gz.damaged", &EventFileType::ZIPPED, false},  // never offered for upload again
      {"/d/edz_1.gz", &EventFileType::SET_ASIDE, false},
      {"/d/edf_1.LOG", &EventFileType::UNZIPPED, false},
      {"/vedf_dir/edf_1.log", &EventFileType::NON_ANNOTATED, false},
      {"/d/edf", &EventFileType::UNZIPPED, false},
      {"/d/.log", &EventFileType::UNZIPPED, false},
      {"edf_1.log", &EventFileType::UNZIPPED, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type->matches(c.path), c.matches) << c.path << " as " << c.type->prefix;
  // Two kinds are equal when both prefix and extension agree.
  EXPECT_EQ(EventFileType::UNZIPPED, (EventFileType{"edf", "log"}));
  EXPECT_FALSE(EventFileType::UNZIPPED == EventFileType::NON_ANNOTATED);
}

// An event file holds the user's places: its owner's alone, even under a
// umask that would let everyone read it.
TEST(EventDataDirectoryTest, FilesAreReadableAndWritableByTheOwnerOnly) {
  TestSandbox sandbox;
  // A umask of 0 would leave the default creation mode open to everyone; it is restored right
  // after the write.
  const mode_t before = ::umask(0);
  auto rig = makeRig(10, 1048576);
  rig.recorder->write(EventType::visit, murro::testing::testEpoch(), {}, true);
  ::umask(before);
  auto files = rig.directory->getNonAnnotatedFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto perms = std::filesystem::status(files[0]).permissions();
  // Exactly owner read and write, mode 0600, with nothing for group or others.
  EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
