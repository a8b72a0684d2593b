/*
 * Tests the SDK event recorder. write() and the flush calls only enqueue blocks on a serial
 * dispatcher, and draining the sandbox runs them, so every test calls drain() before it inspects
 * anything. When the queued blocks run, the shared instance's chain writes one JSON line per event
 * into files under Documents/logs. Several tests build their own SdkEventRecorder over a small
 * IPostFileRolloverActionPerformer so they can watch what reaches the head of the chain: types,
 * flush order, details and the file flag. Other tests read the files back, either with
 * readEventLines or with an external python3 script, to check ordering, event ids, times, user
 * ids, console echoes and rollover into compressed files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/Tracer.h"
#include "events/EventFileType.h"
#include "events/EventLineReader.h"
#include "events/RolloverCounts.h"
#include "events/SdkEventRecorder.h"
#include "murropellik/Tavlo.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "support/EventFileFixtures.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::SandboxOptions;
using murro::testing::TestSandbox;

namespace {

// This is the only directory the file-reading tests look in for the shared recorder's event files.
std::string logsDir(const TestSandbox& sandbox) { return sandbox.dir() + "/Documents/logs"; }

// The result is sorted by full path, so its order does not depend on how the directory happens to
// list its entries.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload turns a missing directory into an empty list instead of an exception,
  // so the emptiness check before the first drain works whether or not the directory exists yet.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string fileText(const std::string& path) {
  // The file is read in binary mode, so newline counts and positions match the bytes exactly as
  // the recorder wrote them.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Every event line in the sandbox's event files; the test writes few enough
// events that they all sit in one file.
std::vector<EventLine> recordedEvents(const TestSandbox& sandbox) {
  auto files = filesIn(logsDir(sandbox));
  // This is a non-fatal check, because gtest's ASSERT macros only work in functions that return
  // void; the empty case is handled on the next line.
  EXPECT_EQ(files.size(), 1u);
  // With no file, this returns an empty list, so the caller's size assertion fails cleanly instead
  // of reading files[0].
  return files.empty() ? std::vector<EventLine>{} : readEventLines(fileText(files[0]));
}

// These sandbox options set the host's "tavlo:isDebugMode" entry, which decides whether debug
// events (5003) are kept or dropped.
SandboxOptions debugMode(bool on) {
  SandboxOptions options;
  options.extraInfo["tavlo:isDebugMode"] = on;
  return options;
}

// A chain head that keeps what reaches it.
class CapturingChainHead final : public IPostFileRolloverActionPerformer {
 public:
  // It stores the type, the capture time and the file flag, and drops the details; the burst test
  // uses its own performer when it needs the details.
  void write(EventType type, Date captureTime, const EventDetails&, bool outputToFile) override {
    writes.push_back({type, captureTime, outputToFile});
  }
  // Counting flushes lets a test tell whether a queued flush block actually ran.
  void flush() override { ++flushes; }
  std::string description() const override { return "CapturingChainHead"; }
  struct Write {
    EventType type;
    Date captureTime;
    bool outputToFile;
  };
  std::vector<Write> writes;
  int flushes = 0;
};

}  // namespace

// By default the shared recorder is the SdkEventRecorder singleton. Installing a recorder replaces
// it, and passing nullptr brings the singleton back rather than leaving no recorder at all.
TEST(SdkEventRecorderTest, TheProcessRecordsIntoEventFilesUnlessACapturingRecorderIsInstalled) {
  TestSandbox sandbox;
  EXPECT_EQ(sharedEventRecorder(), SdkEventRecorder::instance());
  auto capturing = std::make_shared<murro::testing::RecordingEventRecorder>();
  setSharedEventRecorder(capturing);
  EXPECT_EQ(sharedEventRecorder(), capturing);
  setSharedEventRecorder(nullptr);
  EXPECT_EQ(sharedEventRecorder(), SdkEventRecorder::instance());
}

TEST(SdkEventRecorderTest, WriteOnlyEnqueuesAndTheQueueWritesOneLinePerEventInOrder) {
  TestSandbox sandbox;
  auto recorder = SdkEventRecorder::instance();
  recorder->write(EventType::started, EventDetails{{"strategy", "VisitToTimedLocationPullStrategyType"}});
  recorder->write(EventType::location, EventDetails{{"latitude", 40.7}, {"longitude", -74.0}});
  recorder->write(EventType::stopped);
  // Until the queue drains, write() must have no visible effect on disk; the files are created
  // only by the queued blocks.
  EXPECT_TRUE(filesIn(logsDir(sandbox)).empty()) << "nothing may be written on the caller's thread";

  sandbox.drain();
  auto files = filesIn(logsDir(sandbox));
  ASSERT_EQ(files.size(), 1u);
  // A file that has not been rolled over keeps the plain, non-annotated name pattern.
  EXPECT_TRUE(EventFileType::NON_ANNOTATED.matches(files[0])) << files[0];
  const std::string text = fileText(files[0]);
  // Exactly three newlines means one terminated line per event, with no header line and no blank
  // line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  auto events = readEventLines(text);
  ASSERT_EQ(events.size(), 3u);
  // These are the expected event numbers in write order: started is 501, location is 503 and
  // stopped is 502.
  const int types[] = {501, 503, 502};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].eventType, types[i]);
    // The event id is the session id, an underscore, and a counter that starts at 1. For example,
    // the third event written here must read "<session>_3".
    EXPECT_EQ(events[i].record["event_id"], AppIdentity::sessionId() + "_" + std::to_string(i + 1));
  }
  EXPECT_EQ(events[1].record["details"]["latitude"], 40.7);
  // An event written without details stores an empty JSON object, not null and not a missing key.
  EXPECT_EQ(events[2].record["details"], nlohmann::json::object());
}

TEST(SdkEventRecorderTest, CaptureTimeIsTakenWhenTheQueueRunsNotWhenWriteIsCalled) {
  TestSandbox sandbox;
  const Date called = murro::testing::testEpoch();
  SdkEventRecorder::instance()->write(EventType::wifi, EventDetails{{"ssid", "home"}});
  // The clock moves 30 s after write() but before the queue runs, so a capture time equal to `ran`
  // shows that the time is stamped inside the queued block.
  const Date ran = called + std::chrono::seconds(30);
  sandbox.sim().clock->set(ran);
  sandbox.drain();
  auto events = recordedEvents(sandbox);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].record["capture_time"].get<double>(), unixSeconds(ran));
  // write_time and event_time come out equal, and the capture time is never later than the event
  // time.
  EXPECT_EQ(events[0].record["write_time"], events[0].record["event_time"]);
  EXPECT_LE(events[0].record["capture_time"].get<double>(), events[0].record["event_time"].get<double>());
}

TEST(SdkEventRecorderTest, DebugEventsAreWrittenOnlyInDebugMode) {
  struct Case {
    bool debugMode;
    std::vector<int> expected;
  };
  // Without debug mode, only the debug event (5003) is dropped. The rest keep their write order:
  // location 503, fatal 6666, error 5001, warning 5002.
  const Case cases[] = {
      {false, {503, 6666, 5001, 5002}},
      {true, {503, 5003, 6666, 5001, 5002}},
  };
  for (const auto& c : cases) {
    TestSandbox sandbox(debugMode(c.debugMode));
    // The shared recorder is made once per process, so each case gets a
    // recorder of its own over the case's platform.
    auto head = std::make_shared<CapturingChainHead>();
    auto recorder = std::make_shared<SdkEventRecorder>(
        head, std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test")));
    for (auto type : {EventType::location, EventType::debug, EventType::fatal, EventType::error, EventType::warning})
      recorder->write(type, EventDetails{{"msg", "m"}});
    sandbox.drain();
    std::vector<int> written;
    for (const auto& w : head->writes) {
      written.push_back(eventNumber(w.type));
      // Every event that reaches the chain, debug ones included when they are kept, is marked for
      // output to file.
      EXPECT_TRUE(w.outputToFile);
    }
    EXPECT_EQ(written, c.expected) << "debug mode " << c.debugMode;
  }
}

TEST(SdkEventRecorderTest, TheSharedRecorderDropsDebugTracesOutsideDebugMode) {
  TestSandbox sandbox(debugMode(false));
  // The trace becomes a debug event, which is dropped here. The fatal log call is still written,
  // as event 6666.
  MURRO_TRACE("test()", "a trace");
  Tracer::fatalLogError("Test", "test()", "a fatal");
  sandbox.drain();
  auto events = recordedEvents(sandbox);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventType, 6666);
  // The details carry the fatal call's three arguments under source, tag and msg.
  EXPECT_EQ(events[0].record["details"], (nlohmann::json{{"source", "Test"}, {"tag", "test()"}, {"msg", "a fatal"}}));
}

TEST(SdkEventRecorderTest, TheSharedRecorderWritesDebugTracesInDebugMode) {
  TestSandbox sandbox(debugMode(true));
  // In debug mode the same trace is written as event 5003, and its message goes into
  // details["msg"].
  MURRO_TRACE("test()", "a trace");
  sandbox.drain();
  auto events = recordedEvents(sandbox);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventType, 5003);
  EXPECT_EQ(events[0].record["details"]["msg"], "a trace");
}

TEST(SdkEventRecorderTest, AWorkItemForARecorderThatIsGoneDoesNothing) {
  TestSandbox sandbox;
  auto head = std::make_shared<CapturingChainHead>();
  auto recorder = std::make_shared<SdkEventRecorder>(
      head, std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test")));
  recorder->write(EventType::visit);
  recorder->flushFilesAfterVisit();
  // The queued write and flush blocks do not keep the recorder alive. Once the last shared_ptr is
  // gone before the drain, both blocks do nothing, so the head sees neither a write nor a flush.
  recorder.reset();
  sandbox.drain();
  EXPECT_TRUE(head->writes.empty());
  EXPECT_EQ(head->flushes, 0);
}

TEST(SdkEventRecorderTest, EventsOfABlockTheQueueDiscardsAreDroppedAndLaterEventsStillReachTheFile) {
  TestSandbox sandbox;
  // A queue that has shut down discards blocks unrun; this one discards
  // only the first, then runs blocks at once.
  struct DiscardingFirstDispatcher final : IOperationDispatcher {
    using IOperationDispatcher::dispatch;
    void dispatch(std::function<void()> block) override {
      // Because of the post-increment, the first call sees 0 and drops its block. Every later call
      // runs its block at once, on the caller's thread.
      if (discarded++ > 0) block();
    }
    void dispatchSync(const std::function<void()>& block) override { block(); }
    bool isCurrent() const override { return true; }
    int discarded = 0;
  };
  auto head = std::make_shared<CapturingChainHead>();
  auto recorder = std::make_shared<SdkEventRecorder>(head, std::make_shared<DiscardingFirstDispatcher>());
  recorder->write(EventType::visit);
  // The visit's block was discarded, and nothing else ever carries that event to the head.
  EXPECT_TRUE(head->writes.empty());
  recorder->write(EventType::location);
  // The next event still arrives, and synchronously, because this dispatcher runs blocks inline;
  // the lost block does not hold back later writes.
  ASSERT_EQ(head->writes.size(), 1u);
  EXPECT_EQ(head->writes[0].type, EventType::location);
}

// Details are packed as they are enqueued and read back on the queue: a
// burst bigger than the recorder keeps between drains arrives whole, in
// order, and so does the next one.
TEST(SdkEventRecorderTest, EveryEventOfALargeBurstArrivesWithItsDetailsAndSoDoesTheNext) {
  TestSandbox sandbox;
  struct DetailsCapture final : IPostFileRolloverActionPerformer {
    std::vector<EventDetails> received;
    void write(EventType, Date, const EventDetails& details, bool) override { received.push_back(details); }
    void flush() override {}
    std::string description() const override { return "DetailsCapture"; }
  };
  auto head = std::make_shared<DetailsCapture>();
  auto recorder = std::make_shared<SdkEventRecorder>(
      head, std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test")));
  // Each event's details are about 1000 characters plus a nested array, and they differ with i, so
  // a reordered or truncated event fails the comparison.
  auto detailsOf = [](int i) {
    return EventDetails{{"seq", i},
                        {"text", std::string(1000, static_cast<char>('a' + i % 26))},
                        {"nested", PlistArray{i, 0.5, PlistDict{{"k", "v"}}}}};
  };
  constexpr int kEvents = 3000;  // about 3 MB packed
  // A second round after the drain shows that whatever the recorder keeps between drains can be
  // reused, with nothing left over from the first burst.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kEvents; ++i) recorder->write(EventType::location, detailsOf(i));
    sandbox.drain();
    ASSERT_EQ(head->received.size(), static_cast<std::size_t>(kEvents)) << round;
    // The comparison is against a freshly built detailsOf(i), so both the content and the position
    // of every event are checked.
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(head->received[i], detailsOf(i)) << round << " " << i;
    head->received.clear();
  }
}

TEST(SdkEventRecorderTest, AFlushBetweenEventsLandsBetweenThemEvenWhenTheyAreWrittenTogether) {
  TestSandbox sandbox;
  struct FlushOrder final : IPostFileRolloverActionPerformer {
    std::vector<std::string> log;
    void write(EventType type, Date, const EventDetails&, bool) override {
      log.push_back(std::to_string(eventNumber(type)));
    }
    void flush() override { log.push_back("flush"); }
    std::string description() const override { return "FlushOrder"; }
  };
  auto order = std::make_shared<FlushOrder>();
  auto recorder = std::make_shared<SdkEventRecorder>(
      order, std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("test")));
  recorder->write(EventType::visit);
  recorder->write(EventType::location);
  // This flush is queued after location and before wifi, and it has to reach the head in exactly
  // that place.
  recorder->flushFiles();
  recorder->write(EventType::wifi);
  recorder->flushFilesAfterVisit();
  sandbox.drain();
  // The expected order is visit (504), location (503), flush, wifi, flush. flushFilesAfterVisit
  // also reaches the head as a plain flush.
  EXPECT_EQ(order->log,
            (std::vector<std::string>{"504", "503", "flush", std::to_string(eventNumber(EventType::wifi)), "flush"}));
}

TEST(SdkEventRecorderTest, FlushAfterVisitClosesTheFileAndTheNextEventOpensANewOne) {
  TestSandbox sandbox;
  auto recorder = SdkEventRecorder::instance();
  recorder->write(EventType::visit);
  recorder->flushFilesAfterVisit();
  recorder->write(EventType::location);
  sandbox.drain();
  auto files = filesIn(logsDir(sandbox));
  // Two files are expected: the one closed by flushFilesAfterVisit, holding the visit, and a new
  // one opened for the location.
  ASSERT_EQ(files.size(), 2u);
  // The flushed file has been through the rollover actions (compressed); the
  // open one has not.
  std::vector<int> types;
  for (const auto& f : files) {
    // Which file is the compressed one is not checked by name, and eventFileText reads either
    // kind.
    EXPECT_TRUE(EventFileType::ZIPPED.matches(f) || EventFileType::NON_ANNOTATED.matches(f)) << f;
    for (const auto& e : readEventLines(murro::testing::eventFileText(f))) types.push_back(e.eventType);
  }
  // The types are sorted because the order of files by path need not follow the order of writes.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<int>{503, 504}));
}

TEST(SdkEventRecorderTest, DataKindsAreEchoedToTheConsoleAndLogKindsAreNot) {
  TestSandbox sandbox;
  // Console logging has to be on for any echo to appear at all.
  Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  auto recorder = SdkEventRecorder::instance();
  recorder->write(EventType::wifi, EventDetails{{"ssid", "home"}});
  recorder->write(EventType::error, EventDetails{{"msg", "x"}});
  recorder->write(EventType::fatal, EventDetails{{"msg", "y"}});
  sandbox.drain();

  auto files = filesIn(logsDir(sandbox));
  ASSERT_EQ(files.size(), 1u);
  const std::string text = fileText(files[0]);
  // The wifi event was written first, so it is the first line of the file.
  const std::string firstLine = text.substr(0, text.find('\n'));
  std::vector<std::string> echoes;
  for (const auto& line : sandbox.console().consoleLines())
    if (line.rfind("WiFi: ", 0) == 0 || line.rfind("Error: ", 0) == 0 || line.rfind("Fatal: ", 0) == 0)
      echoes.push_back(line);
  // Only the wifi event is echoed, and its echo is "WiFi: " followed by the exact JSON line
  // written to the file. The error and fatal events go to the file but produce no echo with their
  // prefixes.
  EXPECT_EQ(echoes, std::vector<std::string>{"WiFi: " + firstLine});
}

TEST(SdkEventRecorderTest, PythonJsonReadsEveryLineWithTheRecordsKeysAndTypes) {
  TestSandbox sandbox;
  auto recorder = SdkEventRecorder::instance();
  recorder->write(EventType::location, EventDetails{{"latitude", 40.7128},
                                                    {"longitude", -74.006},
                                                    {"hacc", 5.0},
                                                    {"significant_change", false},
                                                    {"visit_id", 12},
                                                    {"correlation_id", "C-1"},
                                                    {"label", "Café \"Zürich\"\n🇺🇸"}});
  recorder->write(EventType::visit, EventDetails{{"nested", PlistDict{{"list", PlistArray{1, 2.5, "x"}}}}});
  // An event whose details hold a Date writes an empty line but still uses an event id, so the
  // script expects the third line to be blank.
  recorder->write(EventType::location, EventDetails{{"when", murro::testing::testEpoch()}});  // an empty line
  recorder->write(EventType::stopped);
  sandbox.drain();

  const std::string script = sandbox.dir() + "/check.py";
  // The script requires exactly one vedf_*.log file ending in a newline, with a blank third line.
  // Every other line must have exactly the listed keys with the listed JSON types, and a bool is
  // not accepted as an int. It then prints each record's type, id counter and details with sorted
  // keys and non-ASCII text kept.
  std::ofstream(script) << R"PY(
import json, os, sys
d = sys.argv[1]
files = sorted(os.listdir(d))
assert len(files) == 1 and files[0].startswith("vedf_") and files[0].endswith(".log"), files
raw = open(os.path.join(d, files[0]), "rb").read()
assert raw.endswith(b"\n")
lines = raw.decode("utf-8").split("\n")[:-1]
assert lines[2] == "", lines[2]
types = {"event_time": (int, float), "capture_time": (int, float), "event_type": int, "app_id": str,
         "user_id": str, "third_party_user_id": str, "write_time": (int, float), "details": dict,
         "seconds_from_gmt": int, "sdk_version": int, "app_version": str, "event_id": str,
         "config_id": int, "platform_version": str}
records = [json.loads(l) for l in lines if l]
for r in records:
    assert set(r) == set(types), sorted(r)
    for k, t in types.items():
        assert isinstance(r[k], t) and not isinstance(r[k], bool), (k, r[k])
    assert r["write_time"] == r["event_time"]
print(json.dumps([[r["event_type"], r["event_id"].rsplit("_", 1)[1], r["details"]] for r in records],
                 sort_keys=True, ensure_ascii=False))
)PY";
  // This needs python3 at /usr/bin/python3. A non-zero exit status means one of the script's
  // asserts failed, and its output is shown.
  auto result = murro::testing::runCommand("/usr/bin/python3 " + script + " " + logsDir(sandbox));
  ASSERT_EQ(result.status, 0) << result.output;
  // The ids printed are 1, 2 and 4 because the blank third line used id 3. hacc stays a float
  // (5.0), visit_id stays an integer (12), and the label's quotes, newline and non-ASCII
  // characters survive the round trip.
  EXPECT_EQ(result.output,
            "[[503, \"1\", {\"correlation_id\": \"C-1\", \"hacc\": 5.0, \"label\": \"Café \\\"Zürich\\\"\\n🇺🇸\", "
            "\"latitude\": 40.7128, \"longitude\": -74.006, \"significant_change\": false, \"visit_id\": 12}], "
            "[504, \"2\", {\"nested\": {\"list\": [1, 2.5, \"x\"]}}], [502, \"4\", {}]]\n");
}

TEST(SdkEventRecorderTest, EachLineCarriesTheUserIdsStoredWhenItsEventWasRecorded) {
  TestSandbox sandbox;
  auto recorder = SdkEventRecorder::instance();
  auto& defaults = *platform().defaults;
  // Each write is drained before the stored ids change again, so each line shows the ids stored at
  // that point.
  defaults.setObject(keys::kUserId, "user-a");
  recorder->write(EventType::location);
  sandbox.drain();
  defaults.setObject(keys::kUserId, "user-b");
  recorder->write(EventType::location);
  sandbox.drain();
  Tavlo::passThirdPartyUserId("host-1");
  recorder->write(EventType::location);
  sandbox.drain();
  defaults.removeObject(keys::kUserId);
  // The third-party id is set through Tavlo but removed through the defaults key
  // kThirdPartyUserId, so both refer to the same stored value.
  Tavlo::passThirdPartyUserId("host-2");
  recorder->write(EventType::location);
  sandbox.drain();
  defaults.removeObject(keys::kThirdPartyUserId);
  recorder->write(EventType::location);
  sandbox.drain();

  auto events = recordedEvents(sandbox);
  ASSERT_EQ(events.size(), 5u);
  // A removed id is written as an empty string, not left out of the line.
  const char* users[] = {"user-a", "user-b", "user-b", "", ""};
  const char* thirdParties[] = {"", "", "host-1", "host-2", ""};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].record["user_id"], users[i]) << i;
    EXPECT_EQ(events[i].record["third_party_user_id"], thirdParties[i]) << i;
  }
}

namespace {

// The recorder's own chain: a finished file with a visit's fixes ends up as
// one compressed file holding its events and the place of the visit.
TEST(SdkEventRecorderTest, AFlushedVisitFileIsAnnotatedAndCompressed) {
  TestSandbox sandbox;
  // The rollover counters accumulate over the whole process, so only the change across this test
  // is compared.
  const auto before = rolloverCounts();
  auto recorder = SdkEventRecorder::instance();
  recorder->write(EventType::visit, EventDetails{{"visit_id", 3}});
  // The location fix carries the same visit id, 3, as the visit event.
  recorder->write(EventType::location, murro::testing::locationDetails({.hacc = 30, .visitId = 3}));
  recorder->flushFilesAfterVisit();
  sandbox.drain();

  auto files = filesIn(logsDir(sandbox));
  // One file remains: the rollover replaced the plain file with the compressed one, and no later
  // event opened a new file.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(EventFileType::ZIPPED.matches(files[0])) << files[0];
  const auto events = readEventLines(murro::testing::eventFileText(files[0]));
  // There are three lines: the visit, the location, and a reverse-geocoding event appended by the
  // annotation step.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].eventType, static_cast<int>(EventType::reverseGeocoding));
  EXPECT_EQ(events[2].record["details"]["postal_code"], "10001");
  EXPECT_EQ(events[2].record["details"]["visit_id"], 3);
  const auto after = rolloverCounts();
  // Each rollover stage counted exactly one file, and no compression failed.
  EXPECT_EQ(after.filesFinished - before.filesFinished, 1u);
  EXPECT_EQ(after.filesAnnotated - before.filesAnnotated, 1u);
  EXPECT_EQ(after.filesMovedOn - before.filesMovedOn, 1u);
  EXPECT_EQ(after.filesCompressed - before.filesCompressed, 1u);
  EXPECT_EQ(after.compressionsFailed, before.compressionsFailed);
}

}  // namespace
