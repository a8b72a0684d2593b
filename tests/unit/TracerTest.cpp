/*
 * Exercises the tracer's logging paths. Message, error and fatal texts go to the console logger,
 * and the unrecoverable text goes to stdout. Debug and fatal events go to the shared event
 * recorder, while error traces are stored through a DefaultsManager that keeps the newest five.
 * Also covers the JSON and date helpers, the bound on message length after redaction, MurroError's
 * archive form, DefaultsManager over foreign or reloaded data, and FileLogger's entry bound,
 * rotation and low-disk dropping. Each test starts a TestSandbox, and tests that install a shared
 * event recorder reset it to null before returning.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/DefaultsKeys.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "notices/HoneybadgerRequestBuilder.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::RecordingEventRecorder;
using murro::testing::TestSandbox;

// The class name is the last path component up to its first dot. A name without a dot stays whole,
// and an empty path gives an empty name.
TEST(TracerTest, ClassNameIsTheLastPathComponentCutAtTheFirstDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b/Foo.ext", "Foo"}, {"Sources/ConfigurationManager.swift", "ConfigurationManager"},
      {"dir/NoDot", "NoDot"}, {"/x/y/Multi.part.name.cpp", "Multi"},
      {"Bare.cpp", "Bare"},   {"", ""},
  };
  for (const auto& [file, expected] : cases) EXPECT_EQ(Tracer::className(file), expected) << file;
}

// The first three calls write console lines as "<class>.<method>:<message>" with their own
// prefixes. unRecordableError writes to stdout instead, hence three console lines and one stdout
// line.
TEST(TracerTest, ConsoleTextsCarryTheirExactPrefixes) {
  TestSandbox sandbox;
  Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  Tracer::logMessageToFile("x", "a/b/Foo.ext", "bar()", 7);
  Tracer::logErrorToFile("boom", "a/b/Foo.ext", "bar()", 9);
  // fatalLogError takes the source as given and does not derive a class name from a path.
  Tracer::fatalLogError("PellikSdk", "start", "Unable to start strategy");
  Tracer::unRecordableError("Could not create file handle");

  auto lines = sandbox.console().consoleLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Foo.bar():x");
  EXPECT_EQ(lines[1], "!!!ERROR LOGGING!!!: Foo.bar():boom");
  EXPECT_EQ(lines[2], "----------!!!FATAL ERROR LOGGING!!!----------: PellikSdk.start:Unable to start strategy");
  auto out = sandbox.console().stdoutLines();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "-----------UNRECOVERABLE ERROR--------------: Could not create file handle");
}

// With console output off, nothing reaches the console, yet the debug and fatal events are still
// recorded. The debug event's source is the derived class name ("Widget"), while the fatal event's
// source is passed through unchanged.
TEST(TracerTest, ConsoleOffDropsOutputButTheDebugEventIsStillRecorded) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  Tracer::consoleLogger().setConsoleLoggingEnabled(false);
  Tracer::logMessageToFile("hello", "src/x/Widget.cpp", "run()", 1);
  Tracer::fatalLogError("S", "T", "M");

  EXPECT_TRUE(sandbox.console().consoleLines().empty());
  auto events = recorder->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, EventType::debug);
  EXPECT_EQ(events[0].details, (EventDetails{{"source", "Widget"}, {"tag", "run()"}, {"msg", "hello"}}));
  EXPECT_EQ(events[1].type, EventType::fatal);
  EXPECT_EQ(events[1].details, (EventDetails{{"source", "S"}, {"tag", "T"}, {"msg", "M"}}));
  // Reset so later tests do not record into this recorder.
  setSharedEventRecorder(nullptr);
}

// An error trace is stored with the derived class name and every call detail. The version is 463
// and the date is the sandbox clock's test epoch. No event is recorded for it.
TEST(TracerTest, ErrorTraceIsStoredWithItsSourceAndNoEvent) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  Tracer::logErrorToFile("disk full", "src/events/FileHandle.cpp", "write(_:)", 42);
  auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].className, "FileHandle");
  EXPECT_EQ(errors[0].message, "disk full");
  EXPECT_EQ(errors[0].line, 42);
  EXPECT_EQ(errors[0].file, "src/events/FileHandle.cpp");
  EXPECT_EQ(errors[0].method, "write(_:)");
  EXPECT_EQ(errors[0].version, 463);
  EXPECT_EQ(errors[0].date, murro::testing::testEpoch());
  EXPECT_TRUE(recorder->events().empty());
  setSharedEventRecorder(nullptr);
}

// Stored errors travel in notices to the outside monitoring service: the
// source file they name is the repository's, never a directory of the
// machine (or the build tree) the library was built in.
TEST(TracerTest, AnErrorTheLibraryRecordsNamesItsSourceRelativeToTheRepository) {
  TestSandbox sandbox;
  HoneybadgerRequestBuilder builder;
  ASSERT_FALSE(builder.build(MurroError{}, "not a url"));
  const auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].file, "src/notices/HoneybadgerRequestBuilder.cpp");
  EXPECT_EQ(errors[0].className, "HoneybadgerRequestBuilder");
  const auto notice = nlohmann::json::parse(HoneybadgerRequestBuilder::payload(errors[0], "https://n.example"));
  EXPECT_EQ(notice["error"]["backtrace"][0]["file"], "src/notices/HoneybadgerRequestBuilder.cpp");
  EXPECT_EQ(notice["error"]["class"].get<std::string>().rfind("HoneybadgerRequestBuilder [", 0), 0u);
}

// Six errors go into a store of five, so the oldest ("error 1") is dropped and the order stays
// oldest first.
TEST(TracerTest, SixErrorTracesLeaveTheNewestFive) {
  TestSandbox sandbox;
  for (int i = 1; i <= 6; ++i) Tracer::logErrorToFile("error " + std::to_string(i), "F.cpp", "f()", i);
  auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors.front().message, "error 2");
  EXPECT_EQ(errors.back().message, "error 6");
}

// Objects and arrays are printed with two-space indentation and no trailing newline. Values that
// cannot be serialized give "Cannot serialize: " followed by text for the value, which for a plain
// string is the string itself.
TEST(TracerTest, ToJsonPrettyPrintsObjectsAndFallsBackForTheRest) {
  TestSandbox sandbox;
  EXPECT_EQ(Tracer::toJSON(PlistValue(PlistDict{{"age", 30}, {"gender", "f"}})),
            "{\n  \"age\": 30,\n  \"gender\": \"f\"\n}");
  EXPECT_EQ(Tracer::toJSON(PlistValue(PlistArray{1, "a"})), "[\n  1,\n  \"a\"\n]");
  // A bare string is not a JSON document; a date has no JSON form.
  EXPECT_EQ(Tracer::toJSON(PlistValue("plain")), "Cannot serialize: plain");
  EXPECT_EQ(Tracer::toJSON(PlistValue(PlistDict{{"when", murro::testing::testEpoch()}})).rfind("Cannot serialize: ", 0),
            0u);
  EXPECT_EQ(Tracer::toJSON(PlistValue(PlistArray{std::string("\xff\xfe")})).rfind("Cannot serialize: ", 0), 0u);
}

// The -1.5 s case shows that negative fractions round down to the earlier whole second, not toward
// zero.
TEST(TracerTest, ConvertToStringUsesTheUsLocaleFormat) {
  TestSandbox sandbox;
  EXPECT_EQ(Tracer::convertToString(std::nullopt), "nil");
  EXPECT_EQ(Tracer::convertToString(dateFromUnixSeconds(1800000000.0)), "2027-01-15 08:00:00 +0000");
  EXPECT_EQ(Tracer::convertToString(dateFromUnixSeconds(-1.5)), "1969-12-31 23:59:58 +0000");
}

// The archive round trip keeps every field, including the date. The description reads "file:line
// class.method: message v<version> on <date>".
TEST(MurroErrorTest, ArchiveRoundTripAndDescription) {
  MurroError e{"Foo", "went wrong", 12, "a/b/Foo.swift", "bar(x:)", 463, dateFromUnixSeconds(1800000000.0)};
  auto back = MurroError::fromArchive(e.toArchive());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->description(), "a/b/Foo.swift:12 Foo.bar(x:): went wrong v463 on Jan 15, 2027, 8:00");
  EXPECT_EQ(back->date, e.date);
}

// Members of the wrong type, and missing members, read as empty strings or zero. A missing date
// reads as a time before -6e10 s. A record with another $class, or a value that is not a
// dictionary, yields nothing.
TEST(MurroErrorTest, MissingOrMistypedMembersTakeTheirEmptyValues) {
  PlistDict record{{"$class", "MurroError"}, {"message", 5}, {"line", "seven"}};
  auto e = MurroError::fromArchive(PlistValue(record));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "");
  EXPECT_EQ(e->line, 0);
  EXPECT_EQ(e->className, "");
  EXPECT_LT(e->date, dateFromUnixSeconds(-6e10));
  EXPECT_FALSE(MurroError::fromArchive(PlistValue(PlistDict{{"$class", "Other"}})));
  EXPECT_FALSE(MurroError::fromArchive(PlistValue("MurroError")));
}

// A plain object under the key, or an archived array of records of another class, both read as an
// empty store. A save then replaces that data with one record. clear() removes the key entirely.
TEST(DefaultsManagerTest, ForeignDataUnderTheKeyReadsAsEmptyAndIsReplacedOnSave) {
  TestSandbox sandbox;
  auto defaults = sandbox.sim().platform->defaults;
  DefaultsManager<MurroError> store(3, "k", defaults);
  defaults->setObject("k", "not data");
  EXPECT_TRUE(store.get().empty());
  defaults->setAndEncodeArrayMurro(PlistArray{PlistValue(PlistDict{{"$class", "Stranger"}})}, "k");
  EXPECT_TRUE(store.get().empty());
  store.save(MurroError{"C", "m", 0, "", "", 0, {}});
  EXPECT_EQ(store.get().size(), 1u);
  store.clear();
  EXPECT_FALSE(defaults->objectForKey("k"));
}

// synchronize() writes the defaults to the sandbox's file, so a new PlistDefaultsStore on the same
// path reads the error back under kMurroErrors.
TEST(DefaultsManagerTest, StoredErrorsSurviveANewStoreOnTheSameFile) {
  {
    TestSandbox sandbox;
    Tracer::logErrorToFile("kept", "K.cpp", "k()", 1);
    sandbox.sim().platform->defaults->synchronize();
    auto store = std::make_shared<PlistDefaultsStore>(sandbox.defaultsPath());
    DefaultsManager<MurroError> reread(5, keys::kMurroErrors, store);
    ASSERT_EQ(reread.get().size(), 1u);
    EXPECT_EQ(reread.get()[0].message, "kept");
  }
}

// Redaction comes before the cut. The secret's key starts 20 bytes before the bound, and
// "<redacted>" replaces the whole value, so no 'S' byte survives. The expected text is one byte
// past the bound (the closing quote) before being cut to kMaxMessageBytes. The suffix gives
// huge.size(), the length before redaction. The console lines, stdout, both events and the stored
// error all carry the same cut text.
TEST(TracerTest, NoSinkReceivesAMessageLongerThanTheBound) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  // A secret whose value starts before the cut and runs past it.
  const std::string huge =
      std::string(Tracer::kMaxMessageBytes - 20, 'm') + R"("s_key": ")" + std::string(3'000'000, 'S') + "\"";
  const std::string expected = std::string(Tracer::kMaxMessageBytes - 20, 'm') + R"("s_key": "<redacted>")";
  const std::string cut =
      expected.substr(0, Tracer::kMaxMessageBytes) + "... (" + std::to_string(huge.size()) + " bytes in all)";

  Tracer::logMessageToFile(huge, "a/Foo.cpp", "f()", 1);
  Tracer::logErrorToFile(huge, "a/Foo.cpp", "f()", 2);
  Tracer::fatalLogError("S", "T", huge);
  Tracer::unRecordableError(huge);

  const auto lines = sandbox.console().consoleLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Foo.f():" + cut);
  EXPECT_EQ(lines[1], "!!!ERROR LOGGING!!!: Foo.f():" + cut);
  EXPECT_EQ(lines[2], "----------!!!FATAL ERROR LOGGING!!!----------: S.T:" + cut);
  const auto out = sandbox.console().stdoutLines();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "-----------UNRECOVERABLE ERROR--------------: " + cut);
  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].details.at("msg"), PlistValue(cut));
  EXPECT_EQ(events[1].details.at("msg"), PlistValue(cut));
  const auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, cut);
  setSharedEventRecorder(nullptr);
}

// An entry of three times kMaxBytes is cut to kMaxEntryBytes plus a size suffix. The literal
// 3145728 equals 3 * kMaxBytes only while kMaxBytes is 1 MiB. Each line may carry up to 100 extra
// bytes of its own prefix, so only the tail is compared.
TEST(FileLoggerTest, NoEntryOutgrowsTheBoundAndTheFileStaysWithinItsRotationSize) {
  TestSandbox sandbox;
  const std::string dir = sandbox.dir() + "/Documents";
  FileLogger logger(dir, posixFileSystem());
  const std::string path = dir + "/log.txt";
  const std::string huge = std::string(FileLogger::kMaxBytes * 3, 'h');
  logger.log(huge);
  // Runs the logger's queued writes so the file can be read.
  sandbox.drain();
  auto readLines = [](const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 1u);
  const std::string tail = std::string(FileLogger::kMaxEntryBytes, 'h') + "... (3145728 bytes in all)";
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  EXPECT_LE(lines[0].size(), FileLogger::kMaxEntryBytes + 100);

  // Many long entries: the file rotates and neither generation passes the size.
  for (int i = 0; i < 40; ++i) logger.log(std::string(200'000, static_cast<char>('a' + i % 26)));
  sandbox.drain();
  EXPECT_LE(std::filesystem::file_size(path), FileLogger::kMaxBytes);
  ASSERT_TRUE(std::filesystem::exists(path + ".1"));
  EXPECT_LE(std::filesystem::file_size(path + ".1"), FileLogger::kMaxBytes);
  for (const auto& line : readLines(path)) EXPECT_LE(line.size(), FileLogger::kMaxEntryBytes + 100);
}

// Below the threshold, logged lines are dropped. std::filesystem::file_size throws for a missing
// file, so the zero-size check also requires the file to exist.
TEST(FileLoggerTest, WhileTheDiskIsNearlyFullNothingIsWrittenAndTheLogSaysWhatItDropped) {
  TestSandbox sandbox;
  const std::string dir = sandbox.dir() + "/Documents";
  constexpr std::uint64_t kMB = 1024 * 1024;
  sandbox.sim().files->setFreeSpaceOverride(10 * kMB);
  FileLogger logger(dir, posixFileSystem());
  const std::string path = dir + "/log.txt";
  // Past the point where the logger asks the file system again.
  const auto held = FileLogger::kSpaceCheckLines + 20;
  for (std::uint64_t i = 0; i < held; ++i) logger.log("line " + std::to_string(i));
  sandbox.drain();
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  sandbox.sim().files->setFreeSpaceOverride(11 * kMB);
  // Lines logged before the next check still meet the old answer.
  std::uint64_t dropped = held;
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.empty(); ++i) {
    logger.log("after " + std::to_string(i));
    sandbox.drain();
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.empty()) ++dropped;
  }
  // The first written line reports how many lines were dropped, and the line that triggered the
  // write follows it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::to_string(dropped) + " log lines were dropped while the disk was nearly full");
  EXPECT_NE(lines[1].find("after "), std::string::npos);
  // After the space change, at most one more check interval of lines is lost.
  EXPECT_LE(dropped, held + FileLogger::kSpaceCheckLines);
}
