// What a host controls beyond starting and stopping, on the simulated
// platform: the SDK finishing at its start what an earlier process left in
// the event files, where the SDK's log lines go, and the activity it hears
// through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "app/AppClock.h"
#include "diagnostics/SdkActivity.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventLineReader.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/FileRolloverVisitAnnotator.h"
#include "events/FilesystemManager.h"
#include "events/Zipper.h"
#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "platform/Platform.h"
#include "sdk/RunnerContext.h"
#include "sdk/StrategyFactory.h"
#include "support/EventFileFixtures.h"
#include "support/FaultInjectionFileSystem.h"
#include "support/TestSandbox.h"

using namespace murro;
using namespace murro::testing;

namespace {

class IdleStrategy final : public IVisitControlledStrategy {
 public:
  void start() override {}
  void stop() override {}
};

// The sensors stay out of it: only the event files and the log matter here.
struct IdleStrategyScope {
  IdleStrategyScope() {
    StrategyFactory::setBuilder([](RunnerContext&) { return std::make_shared<IdleStrategy>(); });
  }
  ~IdleStrategyScope() { StrategyFactory::setBuilder(nullptr); }
};

// Event files made by the recorder the SDK writes with, numbered from `first`.
std::string rolledEventFile(const std::shared_ptr<EventDataDirectory>& directory, int first, int count) {
  EventDataFileRecorder writer(EventToJsonConverter::instance(), directory, 1048576, 25, EventFileType::NON_ANNOTATED);
  for (int n = first; n < first + count; ++n)
    writer.write(EventType::wifi, AppClock::now(), EventDetails{{"earlier_event", n}}, true);
  const auto path = writer.currentFilePath();
  writer.flush();
  return path.value_or("");
}

// The numbered events of the compressed files, the ones the upload sends.
std::vector<int> earlierEventsIn(const std::string& logs) {
  std::vector<int> seen;
  for (const auto& name : fileNamesIn(logs))
    if (EventFileType::ZIPPED.matches(name))
      for (const auto& e : readEventLines(eventFileText(logs + "/" + name)))
        if (e.record["details"].contains("earlier_event"))
          seen.push_back(e.record["details"]["earlier_event"].get<int>());
  std::sort(seen.begin(), seen.end());
  return seen;
}

}  // namespace

// A process cut off by its exit leaves a rolled file never annotated, an
// annotated one never compressed, and the temporary file of a compression.
// Until the next process's first rollover nothing would touch them, and the
// upload would find nothing to send; the start finishes them instead.
TEST(EarlierRunLeftoversTest, AStartFinishesWhatAnEarlierProcessLeftInTheEventFiles) {
  TestSandbox sandbox;
  IdleStrategyScope idle;
  const std::string logs = sandbox.dir() + "/Documents/logs";
  auto directory = std::make_shared<EventDataDirectory>("logs", platform().files,
                                                        std::make_shared<FilesystemManager>(platform().files));
  directory->createDirectory();
  FileManager files(platform().files);

  const std::string neverAnnotated = rolledEventFile(directory, 0, 10);
  const std::string rolled = rolledEventFile(directory, 10, 10);
  const std::string annotated = FileRolloverVisitAnnotator::annotatedPath(rolled);
  ASSERT_TRUE(files.moveFile(rolled, annotated));
  // The zipper's own atomic write, cut off after writing its temporary file
  // (the rename and the clean-up fail as if the process had died between).
  auto cutOff = std::make_shared<FaultInjectionFileSystem>();
  cutOff->failNth(FsOp::kRename, 1, std::errc::io_error, ".gz.tmp-");
  cutOff->failNth(FsOp::kRemove, 1, std::errc::io_error, ".gz.tmp-");
  const auto bytes = files.readFile(annotated, "test");
  ASSERT_TRUE(bytes);
  ASSERT_FALSE(Zipper(cutOff).compress(*bytes, "test", logs + "/edz_0F3E2A61-1C7B-4D2E-9A55-7E1B2C3D4E5F.gz"));
  auto temporary = [&] {
    std::vector<std::string> out;
    for (const auto& name : fileNamesIn(logs))
      if (name.find(".tmp-") != std::string::npos) out.push_back(name);
    return out;
  };
  ASSERT_EQ(temporary().size(), 1u) << "the fixture leaves a compression's temporary file";

  ASSERT_EQ(Tavlo::start(nullptr, false), 0);
  sandbox.drain();

  EXPECT_EQ(temporary(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(neverAnnotated));
  EXPECT_FALSE(std::filesystem::exists(FileRolloverVisitAnnotator::annotatedPath(neverAnnotated)));
  EXPECT_FALSE(std::filesystem::exists(annotated));
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(earlierEventsIn(logs), expected) << "each earlier event once, in a compressed file";
}

// The user/SDK line every start writes, wherever the host sends the SDK's
// lines: standard error by default (the console here), the host's sink with
// its level, or nowhere; and back to the default.
TEST(HostLogTest, TheSdksLinesGoToTheConsoleToTheHostsSinkOrNowhere) {
  TestSandbox sandbox;
  IdleStrategyScope idle;
  std::mutex mutex;
  std::vector<std::pair<LogLevel, std::string>> sunk;
  const LogSink sink = [&](LogLevel level, const std::string& line) {
    std::lock_guard lock(mutex);
    sunk.emplace_back(level, line);
  };
  struct Case {
    const char* name;
    std::function<void()> choose;
    bool onConsole;
    bool inSink;
  };
  const Case cases[] = {
      {"default", [] { Tavlo::setLogSink(nullptr); }, true, false},
      {"sink", [&] { Tavlo::setLogSink(sink); }, false, true},
      {"silenced", [] { Tavlo::silenceLog(); }, false, false},
      {"sink, then silenced, then the default again",
       [&] {
         Tavlo::setLogSink(sink);
         Tavlo::silenceLog();
         Tavlo::setLogSink(nullptr);
       },
       true, false},
  };
  for (const auto& c : cases) {
    c.choose();
    {
      std::lock_guard lock(mutex);
      sunk.clear();
    }
    const auto before = sandbox.console().consoleLines().size();
    Tavlo::stop();
    ASSERT_EQ(Tavlo::start(nullptr, false), 0);
    sandbox.drain();
    const std::string banner = "User: " + Tavlo::userId() + " | SDK: 463";
    const auto lines = sandbox.console().consoleLines();
    const bool onConsole = std::find(lines.begin() + static_cast<long>(before), lines.end(), banner) != lines.end();
    std::lock_guard lock(mutex);
    const bool inSink = std::find(sunk.begin(), sunk.end(), std::make_pair(LogLevel::info, banner)) != sunk.end();
    EXPECT_EQ(onConsole, c.onConsole) << c.name;
    EXPECT_EQ(inSink, c.inSink) << c.name;
  }
  Tavlo::setLogSink(nullptr);
}

namespace {

struct HeardActivity {
  int kind;
  std::string text, visitId, uploader, result, objectKey;
  int departed;
  std::int64_t arrivalMs, departureMs;
  int httpStatus;
  std::size_t files, bytes;
  int success;
};

void hear(void* userData, const murro_activity* a) {
  auto* heard = static_cast<std::vector<HeardActivity>*>(userData);
  auto text = [](const char* s) { return s ? std::string(s) : std::string("<null>"); };
  heard->push_back({a->kind, text(a->text), text(a->visit_id), text(a->uploader), text(a->result), text(a->object_key),
                    a->departed, a->arrival_ms, a->departure_ms, a->http_status, a->files, a->bytes, a->success});
}

}  // namespace

// Each fact reaches a C host with the members its kind uses and nothing in
// the others; removing the callback ends it.
TEST(CActivityTest, EachFactReachesTheCallbackWithItsMembers) {
  std::vector<HeardActivity> heard;
  ASSERT_EQ(murro_set_activity_callback(&hear, &heard), MURRO_OK);
  const Date arrival{std::chrono::milliseconds(1'700'000'000'000)};
  const Date departure = arrival + std::chrono::minutes(42);
  notifySdkActivity([&](ISdkActivityObserver& o) { o.visitOccurred("V-7", true, arrival, departure); });
  notifySdkActivity([&](ISdkActivityObserver& o) {
    o.uploadPayloadFinished(PayloadOutcome{"MurroEventUploader:logs", PayloadResult::refused, 403, "", {"a", "b"}, 77});
  });
  notifySdkActivity([](ISdkActivityObserver& o) { o.uploadAttemptFinished("MurroEventUploader:logs", true, 2); });
  notifySdkActivity([](ISdkActivityObserver& o) { o.geofenceFlushed(); });
  ASSERT_EQ(murro_set_activity_callback(nullptr, nullptr), MURRO_OK);
  notifySdkActivity([](ISdkActivityObserver& o) { o.configurationApplied(); });

  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].kind, MURRO_ACTIVITY_VISIT);
  EXPECT_EQ(heard[0].visitId, "V-7");
  EXPECT_EQ(heard[0].departed, 1);
  EXPECT_EQ(heard[0].arrivalMs, 1'700'000'000'000);
  EXPECT_EQ(heard[0].departureMs, 1'700'000'000'000 + 42 * 60'000);
  EXPECT_EQ(heard[0].uploader, "<null>");
  EXPECT_EQ(heard[1].kind, MURRO_ACTIVITY_UPLOAD_PAYLOAD);
  EXPECT_EQ(heard[1].result, "refused");
  EXPECT_EQ(heard[1].httpStatus, 403);
  EXPECT_EQ(heard[1].objectKey, "");
  EXPECT_EQ(heard[1].files, 2u);
  EXPECT_EQ(heard[1].bytes, 77u);
  EXPECT_EQ(heard[1].visitId, "<null>");
  EXPECT_EQ(heard[2].kind, MURRO_ACTIVITY_UPLOAD_FINISHED);
  EXPECT_EQ(heard[2].success, 1);
  EXPECT_EQ(heard[3].kind, MURRO_ACTIVITY_OTHER);
  for (const auto& h : heard) EXPECT_FALSE(h.text.empty() || h.text == "<null>") << h.kind;
}

// The started flag and the shutdown through C: refused without a sandbox
// or with a negative timeout, the out-parameter untouched on a failure.
TEST(CLifecycleTest, TheStartedFlagAndTheShutdownRefuseWhatTheyCannotDo) {
  int started = 7;
  EXPECT_EQ(murro_sdk_started(&started), MURRO_ERR_REFUSED);
  EXPECT_EQ(started, 7);
  EXPECT_EQ(murro_shutdown(1000), MURRO_ERR_REFUSED);

  TestSandbox sandbox;
  IdleStrategyScope idle;
  EXPECT_EQ(murro_sdk_started(nullptr), MURRO_ERR_NULL_ARGUMENT);
  ASSERT_EQ(murro_sdk_started(&started), MURRO_OK);
  EXPECT_EQ(started, 0);
  int code = -1;
  ASSERT_EQ(murro_start(nullptr, 0, &code), MURRO_OK);
  sandbox.drain();
  ASSERT_EQ(murro_sdk_started(&started), MURRO_OK);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(murro_shutdown(-1), MURRO_ERR_REFUSED);
}
