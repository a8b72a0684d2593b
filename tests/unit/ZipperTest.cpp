/*
 * Unit tests for gzip output and for the rollover chain that compresses log files. The Zipper
 * tests check each written file byte by byte: the header holding the simulated clock's time, the
 * trailer length, and round trips through Python's gzip module, the gzip tool and Zipper::gunzip.
 * The DirectoryLogZipper tests work on a sandbox's Documents/logs directory. They check that a
 * source is removed once its compressed copy exists and kept when compression fails, with failures
 * injected through FailingZipper or a file-size limit. They also check that a full rollover pass
 * leaves foreign files untouched and loses no event.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>

#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventFileType.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/FileRolloverVisitAnnotator.h"
#include "events/FileRolloverZipper.h"
#include "events/FilesystemManager.h"
#include "events/Geocoder.h"
#include "events/RolloverCounts.h"
#include "events/VisitFileAnnotator.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "support/EventFileFixtures.h"
#include "support/TestSandbox.h"

using namespace murro;
using namespace murro::testing;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The same seed gives the same bytes on every run. Each byte is the low 8 bits of one mt19937
// draw, so the data barely compresses and its gzip output stays about as large as the input, which
// is what lets it exceed the file-size limits below.
Bytes pseudoRandom(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Runs `body` while this process may not grow a file past `bytes`, as on a
// full disk: writes beyond fail with EFBIG (the signal is ignored).
template <class Body>
void withFileSizeLimit(rlim_t bytes, Body body) {
  // The current RLIMIT_FSIZE is saved so that only the soft limit changes and the old limits can
  // be put back after body.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  body();
  ::setrlimit(RLIMIT_FSIZE, &old);
}

// Tests write their sources into this directory and read results from it; SetUp creates it, and
// the components are given it by the name "logs".
std::string logsOf(const TestSandbox& sandbox) { return sandbox.dir() + "/Documents/logs"; }

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Python's gzip module, an implementation of its own, reading our file.
std::string pythonGunzip(const std::string& path) {
  // The Python one-liner writes the decompressed argv[1] to stdout, and the shell redirects that
  // to "<path>.out", which is then read back. A nonzero status is reported with the command's
  // output, but the function still returns whatever the .out file holds.
  const auto result =
      runCommand("/usr/bin/python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' '" +
                 path + "' > '" + path + ".out'");
  EXPECT_EQ(result.status, 0) << result.output;
  return readFileText(path + ".out");
}

TEST(ZipperTest, WritesOneGzipMemberWithTheFixedHeaderAndTheClocksTime) {
  // The inputs cover the empty case, a short line, a long run of one byte, non-ASCII bytes, and 1
  // << 20 = 1048576 pseudo-random bytes.
  const std::vector<Bytes> inputs = {Bytes{}, bytesOf("one line\n"), bytesOf(std::string(100000, 'a')),
                                     bytesOf("caf\xc3\xa9 \xe2\x82\xac\n"), pseudoRandom(1 << 20, 7)};
  for (const auto& input : inputs) {
    TestSandbox sandbox;
    const std::string path = sandbox.dir() + "/edz_TEST.gz";
    ASSERT_TRUE(Zipper().compress(input, "test", path)) << input.size();
    const std::string raw = readFileText(path);
    // 18 bytes is the smallest possible gzip member: a 10-byte header plus an 8-byte trailer (CRC
    // and length).
    ASSERT_GE(raw.size(), 18u);
    // The header's time field must equal the sandbox's simulated clock in whole seconds since the
    // epoch, truncated to 32 bits.
    const auto mtime = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(sandbox.sim().clock->now().time_since_epoch()).count());
    // Bytes 4 to 7 carry mtime little-endian, so an mtime of 0x12345678 appears as 78 56 34 12;
    // the other six bytes are fixed.
    const unsigned char header[10] = {0x1F,
                                      0x8B,
                                      0x08,
                                      0x00,
                                      static_cast<unsigned char>(mtime),
                                      static_cast<unsigned char>(mtime >> 8),
                                      static_cast<unsigned char>(mtime >> 16),
                                      static_cast<unsigned char>(mtime >> 24),
                                      0x00,
                                      0x03};
    EXPECT_EQ(raw.substr(0, 10), std::string(reinterpret_cast<const char*>(header), 10)) << input.size();
    // The trailer: the length modulo 2^32, little-endian.
    const auto* tail = reinterpret_cast<const unsigned char*>(raw.data() + raw.size() - 4);
    // The last four bytes are reassembled little-endian, and the cast on tail[3] keeps the shift
    // by 24 unsigned. For example, the 1048576-byte input ends in 00 00 10 00.
    EXPECT_EQ(tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<std::uint32_t>(tail[3]) << 24,
              static_cast<std::uint32_t>(input.size()));
    // Three independent readers must agree: Python's gzip, gzip -t (which only tests integrity),
    // and Zipper's own gunzip.
    EXPECT_EQ(pythonGunzip(path), std::string(input.begin(), input.end())) << input.size();
    const auto viaTool = runCommand("gzip -t '" + path + "'");
    EXPECT_EQ(viaTool.status, 0) << viaTool.output;
    EXPECT_EQ(Zipper::gunzip(bytesOf(raw)), input);
  }
}

TEST(ZipperTest, GunzipReadsConcatenatedMembersAndRefusesDamage) {
  const auto a = *Zipper::gzip(bytesOf("first\n"), 1);
  const auto b = *Zipper::gzip(bytesOf("second\n"), 2);
  // Appending b after a forms a two-member stream, and gunzip must return both payloads joined in
  // order.
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(Zipper::gunzip(both), bytesOf("first\nsecond\n"));
  // Dropping the last 3 bytes cuts into the length trailer, so the stream is incomplete.
  Bytes truncated(a.begin(), a.end() - 3);
  EXPECT_FALSE(Zipper::gunzip(truncated));
  Bytes corrupted = a;
  // The CRC occupies the four bytes before the four-byte length, so size - 6 is its third byte;
  // flipping all its bits must make gunzip refuse the data.
  corrupted[corrupted.size() - 6] ^= 0xFF;  // the CRC
  EXPECT_FALSE(Zipper::gunzip(corrupted));
  // Empty input is not a valid stream either.
  EXPECT_FALSE(Zipper::gunzip(Bytes{}));
}

TEST(ZipperTest, AWriteThatFailsLeavesNothingUnderTheNameOrATemporaryOne) {
  TestSandbox sandbox;
  // No such directory.
  EXPECT_FALSE(Zipper().compress(bytesOf("x"), "test", sandbox.dir() + "/missing/edz_A.gz"));
  bool written = true;
  // 64 KiB of random data compresses to more than the 4096-byte limit, so the write fails partway
  // through.
  withFileSizeLimit(
      4096, [&] { written = Zipper().compress(pseudoRandom(64 * 1024, 3), "test", sandbox.dir() + "/edz_B.gz"); });
  EXPECT_FALSE(written);
  // Neither the final name nor any name containing ".tmp" may remain, so a partial output has to
  // be gone after the failure.
  for (const auto& name : fileNamesIn(sandbox.dir())) {
    EXPECT_EQ(name.find("edz_B"), std::string::npos) << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// Each test gets a fresh sandbox with its logs directory, plus a FileManager and an
// EventDataDirectory over the same platform files. The zippers under test share these.
class DirectoryLogZipperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(logsOf(sandbox));
    files = std::make_shared<FileManager>(platform().files);
    directory = std::make_shared<EventDataDirectory>("logs", platform().files,
                                                     std::make_shared<FilesystemManager>(platform().files));
  }
  std::vector<std::string> zipped() { return directory->getCompressedFiles(); }

  TestSandbox sandbox;
  std::shared_ptr<FileManager> files;
  std::shared_ptr<EventDataDirectory> directory;
};

TEST_F(DirectoryLogZipperTest, CompressesEachFileIntoANewEdzAndRemovesItsSource) {
  const std::string source = logsOf(sandbox) + "/edf_0F3E2A61-1C7B-4D2E-9A55-7E1B2C3D4E5F.log";
  const std::string content = locationLine({}) + otherEventLine(537);
  std::ofstream(source, std::ios::binary) << content;
  DirectoryLogZipper zipper(files, "logs", std::make_shared<Zipper>());
  zipper.compressFiles({source});
  EXPECT_FALSE(std::filesystem::exists(source));
  const auto out = zipped();
  ASSERT_EQ(out.size(), 1u);
  const std::string name = std::filesystem::path(out[0]).filename().string();
  // The expected length is "edz_" (4) plus a 36-character UUID plus 3 characters for the
  // extension, 43 in all.
  EXPECT_EQ(name.size(), std::string("edz_").size() + 36 + 3) << name;
  // The output name must carry a fresh UUID, not the one in the source's name.
  EXPECT_EQ(name.find("0F3E2A61"), std::string::npos) << "a new UUID, unrelated to the source's";
  EXPECT_EQ(pythonGunzip(out[0]), content);
  // After the pass, the zipper reports no file in progress.
  EXPECT_FALSE(zipper.activeFile());
}

// A zipper that fails on chosen files, as a full disk would.
class FailingZipper final : public IZipper {
 public:
  // Any data whose text contains failOn_ is refused without writing anything; all other data, and
  // every decompress call, go to a real Zipper.
  explicit FailingZipper(std::string failOn) : failOn_(std::move(failOn)) {}
  bool compress(const Bytes& data, const std::string& source, const std::string& filePath) override {
    if (std::string(data.begin(), data.end()).find(failOn_) != std::string::npos) return false;
    return real_.compress(data, source, filePath);
  }
  std::optional<Bytes> decompress(const std::string& path, const std::string& source, IFileManager& fm) override {
    return real_.decompress(path, source, fm);
  }

 private:
  std::string failOn_;
  Zipper real_;
};

TEST_F(DirectoryLogZipperTest, AFileThatFailsIsKeptAndThePassGoesOnWithTheOthers) {
  std::vector<std::string> sources;
  // Each source contains its own tag, so only the "fails" file is refused by FailingZipper.
  for (const char* tag : {"first", "fails", "third"}) {
    sources.push_back(logsOf(sandbox) + "/edf_" + tag + ".log");
    std::ofstream(sources.back(), std::ios::binary) << tag << "\n";
  }
  // This file is never created, so it is absent when the pass reaches it.
  const std::string missing = logsOf(sandbox) + "/edf_gone.log";
  DirectoryLogZipper zipper(files, "logs", std::make_shared<FailingZipper>("fails"));
  const auto before = rolloverCounts();
  // The missing file and the failing file sit between two successes, which shows that the pass
  // keeps going after each of them.
  zipper.compressFiles({sources[0], missing, sources[1], sources[2]});
  // The counters are read before and after the pass and compared as differences, so earlier
  // activity is not counted.
  EXPECT_EQ(rolloverCounts().filesCompressed - before.filesCompressed, 2u);
  EXPECT_EQ(rolloverCounts().compressionsFailed - before.compressionsFailed, 1u) << "a file already gone is no failure";
  EXPECT_FALSE(std::filesystem::exists(sources[0]));
  EXPECT_EQ(readFileText(sources[1]), "fails\n");
  EXPECT_FALSE(std::filesystem::exists(sources[2]));
  std::vector<std::string> contents;
  // The contents are sorted so the check does not depend on the order in which getCompressedFiles
  // lists files.
  for (const auto& z : zipped()) contents.push_back(eventFileText(z));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first\n", "third\n"}));
}

TEST_F(DirectoryLogZipperTest, AFullDiskKeepsTheSource) {
  const std::string source = logsOf(sandbox) + "/edf_big.log";
  writeBytes(source, pseudoRandom(64 * 1024, 9));
  const std::string before = readFileText(source);
  DirectoryLogZipper zipper(files, "logs", std::make_shared<Zipper>());
  // The 8192-byte limit is below the size of the compressed random data, so compress fails.
  withFileSizeLimit(8192, [&] { zipper.compressFiles({source}); });
  EXPECT_EQ(readFileText(source), before);
  // Nothing but the source remains: no edz file and no temporary.
  EXPECT_EQ(fileNamesIn(logsOf(sandbox)), std::vector<std::string>{"edf_big.log"});
}

// The whole chain on a directory that also holds what is not ours and files
// that are not what they claim: after a pass nothing is gone unsaved.
TEST_F(DirectoryLogZipperTest, ARolloverPassOverForeignAndDamagedFilesLosesNothing) {
  const std::string logs = logsOf(sandbox);
  // Foreign entries: a name without the log prefixes, a temporary-looking name, and a directory
  // whose name looks like a log file.
  std::ofstream(logs + "/notes.txt") << "not ours\n";
  std::ofstream(logs + "/edz_partial.gz.tmp") << "not ours either\n";
  std::filesystem::create_directories(logs + "/edf_folder.log");
  std::ofstream(logs + "/edf_folder.log/inside.txt") << "kept\n";
  // The damaged content is text that is not JSON, a cut-off JSON line, and invalid UTF-8 bytes.
  const std::string damaged = "not json\n{\"event_type\": 503, \"details\": {\"latit\n\xff\xfe binary\n";
  {
    // The damaged file is written as a vedf_ file through FileManager, and the handle goes out of
    // scope at the closing brace, before the recorder runs.
    auto handle = files->createAndOpenFile(logs + "/vedf_DAMAGED.log");
    ASSERT_TRUE(handle && handle->writeData(damaged));
  }
  auto recorder = std::make_shared<EventDataFileRecorder>(EventToJsonConverter::instance(), directory, 1048576, 25,
                                                          EventFileType::NON_ANNOTATED);
  // NoGeocoder answers every request with a failure, so annotation never gets a geocoded result.
  class NoGeocoder final : public IGeocoder {
   public:
    void reverseGeocode(const LocationReadingFromEventFile&, std::function<void(Result<PlistDict>)> cb) override {
      cb(fail(std::string("unused")));
    }
  };
  // The chain is built from the recorder, a VisitFileAnnotator, the directory, a
  // DirectoryLogZipper with a real Zipper, and a dispatcher on a serial queue.
  auto head = std::make_shared<FileRolloverVisitAnnotator>(
      recorder,
      std::make_shared<VisitFileAnnotator>(std::make_shared<EventFileToLocationsConverter>(files),
                                           EventToJsonConverter::instance(), files, std::make_shared<NoGeocoder>()),
      directory, files, std::make_shared<DirectoryLogZipper>(files, "logs", std::make_shared<Zipper>()),
      std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test:FileRollover")));
  // One event is written and flushed, then drain runs the queued work so the rollover pass
  // finishes before the checks.
  head->write(EventType::started, sandbox.sim().clock->now(), EventDetails{}, false);
  head->flush();
  sandbox.drain();

  EXPECT_EQ(readFileText(logs + "/notes.txt"), "not ours\n");
  EXPECT_EQ(readFileText(logs + "/edz_partial.gz.tmp"), "not ours either\n");
  EXPECT_EQ(readFileText(logs + "/edf_folder.log/inside.txt"), "kept\n");
  std::vector<std::string> contents;
  for (const auto& z : zipped()) contents.push_back(eventFileText(z));
  // Exactly two compressed files must exist, and one of them must hold the damaged text unchanged.
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_TRUE(std::find(contents.begin(), contents.end(), damaged) != contents.end());
  // No non-annotated file may be left behind after the pass.
  EXPECT_TRUE(directory->getNonAnnotatedFiles().empty());
}

TEST_F(DirectoryLogZipperTest, TheZipOnlyHeadLeavesTheFileItsRecorderIsWriting) {
  auto recorder = std::make_shared<EventDataFileRecorder>(EventToJsonConverter::instance(), directory, 300, 25,
                                                          EventFileType::UNZIPPED);
  // FileRolloverZipper compresses files without annotating them first.
  FileRolloverZipper head(recorder, std::make_shared<DirectoryLogZipper>(files, "logs", std::make_shared<Zipper>()),
                          directory);
  for (int i = 0; i < 20; ++i) {
    head.write(EventType::started, sandbox.sim().clock->now(), EventDetails{{"n", i}}, false);
    // After every write, the recorder's current file must still exist, so the zipper never takes
    // the file being written.
    ASSERT_TRUE(std::filesystem::exists(*recorder->currentFilePath())) << i;
  }
  head.flush();
  EXPECT_TRUE(directory->getUncompressedFiles().empty());
  std::size_t lines = 0;
  for (const auto& z : zipped()) {
    const auto text = eventFileText(z);
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Each event is one line, so 20 lines across all compressed files means no event was lost or
  // duplicated.
  EXPECT_EQ(lines, 20u);
}

}  // namespace
