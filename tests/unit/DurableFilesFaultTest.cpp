// Every durable file the SDK writes, run on a file system that fails on
// purpose: a failed write, a short write on a filling disk, a full disk, a
// failed fsync or rename. Each file keeps what was durable, never holds half
// a document or half a line, leaves no temporary copy behind, and the
// component works again once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/FileLogger.h"
#include "events/DirectoryLogZipper.h"
#include "events/FileHandle.h"
#include "events/FileManager.h"
#include "events/Zipper.h"
#include "platform/ObjectDatabase.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "platform/sim/SimDispatch.h"
#include "support/FaultInjectionFileSystem.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::FaultInjectionFileSystem;
using testing::FsOp;

// inject arms one fault on the file system before the write under test. beforeRename tells the
// checks whether only the old file may remain.
struct Fault {
  const char* name;
  std::function<void(FaultInjectionFileSystem&)> inject;
  // Whether the fault strikes before the new file is renamed into place, so
  // that the old file must still be there (a failed directory fsync comes
  // after the rename: either file is then acceptable, whole).
  bool beforeRename = true;
  // Lets gtest print a parameter by its name instead of as raw bytes.
  friend void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }
};

// The list holds one fault per step of an atomic write: opening the copy, writing, a short write,
// a full disk, fsync, rename and the directory fsync. failNth(op, 1, ...) fails the first such
// operation after arming.
const std::vector<Fault>& atomicWriteFaults() {
  // A function-local static, so ValuesIn reads one vector that outlives every test.
  static const std::vector<Fault> faults = {
      {"CreatingTheCopyFails", [](auto& fs) { fs.failNth(FsOp::kOpen, 1, std::errc::permission_denied); }},
      {"TheWriteFails", [](auto& fs) { fs.failNth(FsOp::kWrite, 1); }},
      {"AShortWriteThenAFullDisk", [](auto& fs) { fs.shortWrite(1, 7); }},
      {"TheDiskIsFull", [](auto& fs) { fs.setDiskFull(true); }},
      {"TheFsyncFails", [](auto& fs) { fs.failNth(FsOp::kSync, 1); }},
      {"TheRenameFails", [](auto& fs) { fs.failNth(FsOp::kRename, 1); }},
      {"TheDirectoryFsyncFails", [](auto& fs) { fs.failNth(FsOp::kSyncDirectory, 1); }, false},
  };
  return faults;
}

// Sandbox options carrying the faulty file system, so components the sandbox builds write through
// it.
testing::SandboxOptions on(std::shared_ptr<IFileSystem> fs) {
  testing::SandboxOptions options;
  options.fileSystem = std::move(fs);
  return options;
}

// Lists through the real POSIX file system, not the faulty one, so an armed fault cannot hide a
// leftover copy. Any path containing ".tmp-" counts.
std::vector<std::string> temporaryCopiesIn(const std::string& directory) {
  std::vector<std::string> out;
  for (const auto& path : listRecursively(*posixFileSystem(), directory)) {
    if (path.find(".tmp-") != std::string::npos) out.push_back(path);
  }
  return out;
}

// Returns nullopt for an unreadable plist, a non-dictionary root, a missing key or a non-string
// value. A half-written file therefore never passes as a value.
std::optional<std::string> stringIn(const std::string& plistPath, const std::string& key) {
  auto decoded = plist::readFile(*posixFileSystem(), plistPath);
  if (!decoded) return std::nullopt;
  const PlistDict* dict = decoded.value().asDict();
  if (!dict || !dict->count(key)) return std::nullopt;
  const std::string* text = dict->at(key).asString();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Each parameter run gets its own fresh fault file system.
struct AtomicFileFaultTest : ::testing::TestWithParam<Fault> {
  std::shared_ptr<FaultInjectionFileSystem> fs = std::make_shared<FaultInjectionFileSystem>();
};

TEST_P(AtomicFileFaultTest, TheDefaultsStoreKeepsItsLastSavedFileAndSavesAgainLater) {
  testing::ScratchDir dir;
  const std::string path = dir.file("Library/Preferences/host.plist");
  // The writer thread waits long enough that only synchronize() writes.
  PlistDefaultsStore store(path, std::chrono::seconds(30), fs);
  store.setObject("id", PlistValue(std::string("old")));
  // The old value must be synced before the fault is armed, so it is the durable baseline.
  ASSERT_TRUE(store.synchronize());

  GetParam().inject(*fs);
  store.setObject("id", PlistValue(std::string("new")));
  EXPECT_FALSE(store.synchronize());
  const auto onDisk = stringIn(path, "id");
  // Before the rename, only the old file may be there. After the rename, either version is
  // accepted, as long as it reads whole.
  if (GetParam().beforeRename) {
    EXPECT_EQ(onDisk, "old");
  } else {
    EXPECT_TRUE(onDisk == "old" || onDisk == "new") << onDisk.value_or("<unreadable>");
  }
  EXPECT_EQ(temporaryCopiesIn(dir.path()), std::vector<std::string>{});

  // Once the fault is cleared, the same store must save the pending value.
  fs->clearFaults();
  EXPECT_TRUE(store.synchronize());
  EXPECT_EQ(stringIn(path, "id"), "new");
  // What was saved was synced: a crash now loses none of it.
  fs->dropUnsyncedData();
  EXPECT_EQ(stringIn(path, "id"), "new");
}

TEST_P(AtomicFileFaultTest, TheConfigurationFileKeepsTheLastConfigurationWhole) {
  testing::TestSandbox sandbox(on(fs));
  Configuration first = ConfigurationManager::defaultConfiguration();
  first.uploadInterval = 1111;
  PropertyListHelper::write(first);
  ASSERT_EQ(ConfigurationManager::readPersistedConfiguration().uploadInterval, 1111);

  GetParam().inject(*fs);
  Configuration second = first;
  second.uploadInterval = 2222;
  // The write's result is not checked; only what readPersistedConfiguration finds afterwards
  // decides the case.
  PropertyListHelper::write(second);
  const auto persisted = ConfigurationManager::readPersistedConfiguration().uploadInterval;
  if (GetParam().beforeRename) {
    EXPECT_EQ(persisted, 1111);
  } else {
    EXPECT_TRUE(persisted == 1111 || persisted == 2222);
  }
  EXPECT_EQ(temporaryCopiesIn(sandbox.dir()), std::vector<std::string>{});

  fs->clearFaults();
  // The retry is written before the unsynced data is dropped, so 2222 must survive the simulated
  // crash.
  PropertyListHelper::write(second);
  fs->dropUnsyncedData();
  EXPECT_EQ(ConfigurationManager::readPersistedConfiguration().uploadInterval, 2222);
}

TEST_P(AtomicFileFaultTest, CompressionKeepsTheSourceAndLeavesNoPartialCompressedFile) {
  testing::TestSandbox sandbox(on(fs));
  const std::string logs = sandbox.dir() + "/Documents/logs";
  ASSERT_TRUE(fs->createDirectories(logs));
  const std::string source = logs + "/edf_A.log";
  const std::string lines = "{\"a\":1}\n{\"b\":2}\n";
  {
    // The source is written before the fault is armed, so writing it cannot trip the fault.
    auto file = fs->openForWriting(source, OpenForWriting::kCreateOrTruncate, 0660);
    ASSERT_TRUE(file);
    ASSERT_FALSE(writeAll(*file.value(), lines).error);
  }
  auto files = std::make_shared<FileManager>(sandbox.sim().files, fs);
  DirectoryLogZipper zipper(files, "logs", std::make_shared<Zipper>(fs));

  GetParam().inject(*fs);
  zipper.compressFiles({source});
  // Lists compressed outputs, the paths containing "/edz_", through the real file system.
  auto compressed = [&] {
    std::vector<std::string> out;
    for (const auto& path : listRecursively(*posixFileSystem(), logs)) {
      if (path.find("/edz_") != std::string::npos) out.push_back(path);
    }
    return out;
  };
  // Whatever failed, the source stays and no compressed copy is left to be
  // sent twice.
  EXPECT_TRUE(fs->exists(source));
  EXPECT_EQ(compressed(), std::vector<std::string>{});
  EXPECT_EQ(temporaryCopiesIn(logs), std::vector<std::string>{});

  fs->clearFaults();
  zipper.compressFiles({source});
  // On success the source is removed and exactly one compressed file replaces it.
  EXPECT_FALSE(fs->exists(source));
  ASSERT_EQ(compressed().size(), 1u);
  fs->dropUnsyncedData();
  // Reads at most 1 MiB back after the unsynced data is dropped. The inflated bytes must equal the
  // original lines exactly.
  auto bytes = posixFileSystem()->readFile(compressed()[0], 1 << 20);
  ASSERT_TRUE(bytes);
  auto inflated = Zipper::gunzip(bytes.value());
  ASSERT_TRUE(inflated);
  EXPECT_EQ(std::string(inflated->begin(), inflated->end()), lines);
}

INSTANTIATE_TEST_SUITE_P(DurableFiles, AtomicFileFaultTest, ::testing::ValuesIn(atomicWriteFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads at most 16 MiB. Failure gives the "<unreadable>" text, which then shows up in the failed
// comparison.
std::string contentOf(const std::string& path) {
  auto bytes = posixFileSystem()->readFile(path, 1 << 24);
  return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string("<unreadable>");
}

struct LineFault {
  const char* name;
  std::function<void(FaultInjectionFileSystem&)> inject;
  // shortWrite(1, n) keeps n bytes of the batch. Worked: 10 bytes is "one\ntwo\nth", of which
  // "one\ntwo\n" remains.
  std::string keptOfBatch;  // what stays of the batch "one\ntwo\nthree\n"
  friend void PrintTo(const LineFault& fault, std::ostream* os) { *os << fault.name; }
};

struct EventLinesFaultTest : ::testing::TestWithParam<LineFault> {};

TEST_P(EventLinesFaultTest, AFailedWriteLeavesOnlyWholeLinesAndTheNextWriteStartsClean) {
  testing::ScratchDir dir;
  auto fs = std::make_shared<FaultInjectionFileSystem>();
  const std::string path = dir.file("edf_A.log");
  auto opened = fs->openForWriting(path, OpenForWriting::kCreateOrTruncate, 0660);
  ASSERT_TRUE(opened);
  FileHandle handle(std::move(opened).value());
  // "zero\n" is 5 bytes and is written before any fault, so it must survive every case.
  ASSERT_EQ(handle.writeLines("zero\n"), 5u);

  GetParam().inject(*fs);
  const std::string batch = "one\ntwo\nthree\n";
  // writeLines returns the byte count of the whole lines kept, so a cut partial line is taken
  // back, not left in the file.
  EXPECT_EQ(handle.writeLines(batch), GetParam().keptOfBatch.size());
  EXPECT_EQ(contentOf(path), "zero\n" + GetParam().keptOfBatch);

  fs->clearFaults();
  // After the fault clears, the next batch starts right after the kept whole lines.
  EXPECT_EQ(handle.writeLines("four\n"), 5u);
  EXPECT_EQ(contentOf(path), "zero\n" + GetParam().keptOfBatch + "four\n");
}

INSTANTIATE_TEST_SUITE_P(
    DurableFiles, EventLinesFaultTest,
    ::testing::Values(LineFault{"TheWriteFails", [](auto& fs) { fs.failNth(FsOp::kWrite, 1); }, ""},
                      LineFault{"CutInTheFirstLine", [](auto& fs) { fs.shortWrite(1, 2); }, ""},
                      LineFault{"CutRightAfterALine", [](auto& fs) { fs.shortWrite(1, 4); }, "one\n"},
                      LineFault{"CutInTheLastLine", [](auto& fs) { fs.shortWrite(1, 10); }, "one\ntwo\n"},
                      LineFault{"TheDiskIsFull", [](auto& fs) { fs.setDiskFull(true); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileLogFaultTest : ::testing::Test {
  std::shared_ptr<FaultInjectionFileSystem> fs = std::make_shared<FaultInjectionFileSystem>();
  testing::TestSandbox sandbox{on(fs)};
  std::string documents = sandbox.dir() + "/Documents";

  // Splits log.txt at newlines. A trailing fragment with no newline is flagged by the EXPECT and
  // left out of the result.
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    const std::string text = contentOf(documents + "/log.txt");
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the log ends in half a line";
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }
  static bool endsWith(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(FileLogFaultTest, AWriteCutShortIsTakenBackAndTheLogGoesOn) {
  FileLogger logger(documents, fs);
  logger.log("first");
  // drain runs the logger's queued work, so "first" is on disk before the short write is armed.
  sandbox.drain();
  // The first write after arming is cut at 8 bytes. "second" must then vanish entirely, while
  // "third" still lands on a new line.
  fs->shortWrite(1, 8);
  logger.log("second");
  sandbox.drain();
  logger.log("third");
  sandbox.drain();
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(endsWith(lines[0], " first"));
  EXPECT_TRUE(endsWith(lines[1], " third"));
}

TEST_F(FileLogFaultTest, ALogThatCouldNotBeOpenedTriesAgainWithTheNextLine) {
  // The failure applies only to the first open whose path matches "log.txt", so the logger starts
  // without a handle.
  fs->failNth(FsOp::kOpen, 1, std::errc::permission_denied, "log.txt");
  FileLogger logger(documents, fs);
  EXPECT_FALSE(logger.hasHandle());
  logger.log("after");
  sandbox.drain();
  EXPECT_TRUE(logger.hasHandle());
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(endsWith(lines[0], " after"));
}

TEST_F(FileLogFaultTest, AFailedRotationNeitherSilencesTheLogNorLosesTheOldOne) {
  FileLogger logger(documents, fs);
  // Twenty entries, each 100 bytes under kMaxEntryBytes, grow the log enough that a rotation is
  // tried, as the log.txt.1 check shows.
  const std::string entry(FileLogger::kMaxEntryBytes - 100, 'x');
  // The first rename matching "log.txt" fails, so the first rotation attempt fails.
  fs->failNth(FsOp::kRename, 1, std::errc::io_error, "log.txt");
  for (int i = 0; i < 20; ++i) logger.log(entry);
  logger.log("last");
  sandbox.drain();
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(endsWith(lines.back(), " last"));
  // The rotation that failed was tried again and made it.
  EXPECT_TRUE(fs->exists(documents + "/log.txt.1"));
}

// A one-entity model, built once, whose Note has a single text attribute named title.
const ObjectModel& noteModel() {
  static const ObjectModel model{"FaultModel", {{"Note", {{"title", AttributeKind::text}}}}};
  return model;
}

struct DatabaseFaultTest : ::testing::TestWithParam<Fault> {
  testing::ScratchDir dir;
  std::shared_ptr<FaultInjectionFileSystem> fs = std::make_shared<FaultInjectionFileSystem>();
  // The sim clock starts at a fixed instant, 1.8e9 Unix seconds.
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(dateFromUnixSeconds(1.8e9));
  std::shared_ptr<SimDispatch> dispatch = std::make_shared<SimDispatch>(clock);
  std::string path = dir.file("Documents/VisitModel.sqlite");

  // Opens a new store connection at the same path through the faulty file system. If the open
  // fails, the EXPECT records the error and the context is given nullptr.
  std::shared_ptr<IObjectContext> openContext() {
    auto store = openSqliteStore(noteModel(), path, std::chrono::milliseconds(50), fs);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return makeObjectContext(dispatch->makeSerialQueue("tavlo:test"), store.ok() ? store.value() : nullptr);
  }
  // Runs the insert and save on the context's queue and waits for them. The result is whether the
  // save succeeded.
  static bool insert(IObjectContext& moc, const std::string& title) {
    bool ok = false;
    moc.performBlockAndWait([&] {
      moc.insertNewObject("Note")->setValue("title", title);
      ok = moc.save().ok();
    });
    return ok;
  }
  // Collects every Note's title, with "?" for a missing one, sorted so the comparison does not
  // depend on fetch order. A failed fetch gives an empty list.
  static std::vector<std::string> titles(IObjectContext& moc) {
    std::vector<std::string> out;
    moc.performBlockAndWait([&] {
      auto notes = moc.fetch("Note", std::nullopt);
      if (!notes.ok()) return;
      for (const auto& n : notes.value()) out.push_back(n->stringValue("title").value_or("?"));
    });
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(DatabaseFaultTest, AFailedSaveKeepsWhatWasCommittedAndTheStoreSavesAgainLater) {
  auto moc = openContext();
  ASSERT_TRUE(insert(*moc, "a"));

  GetParam().inject(*fs);
  // The failed save must report failure rather than pass silently.
  EXPECT_FALSE(insert(*moc, "b"));
  fs->clearFaults();

  // A second connection, as after a relaunch, finds the committed state only.
  EXPECT_EQ(titles(*openContext()), std::vector<std::string>{"a"});
  // The same context saves again after the fault. Since the titles then read {"a", "c"}, the
  // failed "b" does not come back with this save.
  ASSERT_TRUE(insert(*moc, "c"));
  EXPECT_EQ(titles(*openContext()), (std::vector<std::string>{"a", "c"}));
}

// Every fault except the full disk is limited to paths matching "sqlite", and this list has no
// rename faults.
INSTANTIATE_TEST_SUITE_P(
    DurableFiles, DatabaseFaultTest,
    ::testing::Values(
        Fault{"TheWriteFails", [](auto& fs) { fs.failNth(FsOp::kWrite, 1, std::errc::io_error, "sqlite"); }},
        Fault{"AShortWriteThenAFullDisk",
              [](auto& fs) { fs.shortWrite(1, 100, std::errc::no_space_on_device, "sqlite"); }},
        Fault{"TheDiskIsFull", [](auto& fs) { fs.setDiskFull(true); }},
        Fault{"TheFsyncFails", [](auto& fs) { fs.failNth(FsOp::kSync, 1, std::errc::io_error, "sqlite"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murro
