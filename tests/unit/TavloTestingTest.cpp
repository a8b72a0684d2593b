// The host's test hooks on a started SDK: each reaches the component it
// names, on the queue that component works on.
#include <gtest/gtest.h>

#include <mutex>

#include "app/AppClock.h"
#include "app/AppFlags.h"
#include "app/SdkVersion.h"
#include "config/ConfigurationDownloader.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "events/EventDataDirectory.h"
#include "events/FilesystemManager.h"
#include "murropellik/Tavlo.h"
#include "murropellik/TavloTesting.h"
#include "platform/sim/SimNetwork.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/RunnerContext.h"
#include "sdk/StrategyFactory.h"
#include "sensing/IVisitControlledStrategy.h"
#include "support/ServiceTestSupport.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

// A visit-controlled strategy whose `start` and `stop` do nothing, so the started SDK gets a
// strategy that never acts on its own.
class IdleStrategy final : public IVisitControlledStrategy {
 public:
  void start() override {}
  void stop() override {}
};

// Every trace line, with the SDK queue it was written on.
class QueueNotingRecorder final : public ISdkEventRecorder {
 public:
  // Each flag is read from the dispatcher's `isCurrent` at the moment of writing, so a trace
  // records which queue wrote it.
  struct Trace {
    std::string tag, msg;
    bool onSdkQueue, onEventQueue;
  };
  // Only debug events become traces; every other type returns at once. The lock is needed because
  // writes can come from the SDK queue and the event queue while `of` reads.
  void write(EventType type, EventDetails details) override {
    if (type != EventType::debug) return;
    std::lock_guard<std::mutex> lock(mutex_);
    traces_.push_back({*details.at("tag").asString(), *details.at("msg").asString(),
                       DefaultOperationDispatcher::sdkDispatcher()->isCurrent(),
                       DefaultOperationDispatcher::eventDispatcher()->isCurrent()});
  }
  // The traces of `tag` whose message starts with `prefix`.
  std::vector<Trace> of(const std::string& tag, const std::string& prefix = "") const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Trace> out;
    for (const auto& t : traces_)
      if (t.tag == tag && t.msg.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
  }

 private:
  // Declared mutable so that the const `of` can still lock it.
  mutable std::mutex mutex_;
  std::vector<Trace> traces_;
};

struct TavloTestingTest : ::testing::Test {
  TavloTestingTest() {
    // Set before any start, so every `Tavlo::start` in these tests builds an `IdleStrategy` in
    // place of a real one.
    StrategyFactory::setBuilder([](RunnerContext&) { return std::make_shared<IdleStrategy>(); });
  }
  ~TavloTestingTest() override {
    // Clears the shared recorder and the builder so that neither `traces` nor `IdleStrategy` is
    // left in place for the next test.
    setSharedEventRecorder(nullptr);
    StrategyFactory::setBuilder(nullptr);
  }
  void startWith(bool notifications) {
    // `Tavlo::start` returns 0 on success; draining then runs the queued startup work, so each
    // hook meets a fully started SDK.
    ASSERT_EQ(Tavlo::start(nullptr, notifications), 0);
    sandbox.drain();
  }

  TestSandbox sandbox;
  testing::ScopedExampleDeployment deployment;
  // This recorder only hears traces after a test passes it to `setSharedEventRecorder`, which the
  // tests do after starting, so startup traces are not recorded.
  std::shared_ptr<QueueNotingRecorder> traces = std::make_shared<QueueNotingRecorder>();
};

TEST_F(TavloTestingTest, ForcedUploadsRunOnTheEventQueueEventFilesFirst) {
  startWith(false);
  // Off Wi-Fi, so that the places upload ends without a request.
  std::static_pointer_cast<SimNetworkReachability>(sandbox.sim().platform->reachability)
      ->setPathKind(NetworkPathKind::cellular);
  std::vector<std::string> heard;
  bool eventsOnEventQueue = false;
  TavloTesting::forceUpload(
      [&](bool success, std::size_t files) {
        eventsOnEventQueue = DefaultOperationDispatcher::eventDispatcher()->isCurrent();
        heard.push_back(std::string("events:") + (success ? "ok:" : "failed:") + std::to_string(files));
      },
      [&](bool success, std::size_t files) {
        heard.push_back(std::string("places:") + (success ? "ok:" : "failed:") + std::to_string(files));
      },
      true);
  // Both callbacks are still empty here because `forceUpload` only dispatches its work; they run
  // during the drain below.
  EXPECT_TRUE(heard.empty()) << "dispatched, not run on the caller's thread";
  sandbox.drain();
  // The order checks that the event-file callback runs before the places callback. Zero files each
  // means nothing was waiting to be uploaded.
  EXPECT_EQ(heard, (std::vector<std::string>{"events:ok:0", "places:failed:0"}))
      << "no event file waits; the places need Wi-Fi";
  EXPECT_TRUE(eventsOnEventQueue);
  Tavlo::stop();
}

TEST_F(TavloTestingTest, AForcedErrorUploadSendsTheStoredErrorsOnlyWhenTheConfigurationNamesAUrl) {
  startWith(false);
  setSharedEventRecorder(traces);
  // Counts every "sending " trace recorded so far, so each later expectation checks the running
  // total for the whole test.
  const auto sending = [&] { return traces->of("uploadErrors(url:callback:)", "sending ").size(); };
  // Empties the error store, so the only stored error is the one saved below.
  Tracer::errorManager().clear();
  Configuration config = ConfigurationManager::defaultConfiguration();
  config.errorUploading = ErrorUploadingConfig{3600, "http://127.0.0.1:1/v1/notices", "error"};
  // The configuration written here is what each following `forceErrorUpload` is expected to act
  // on.
  PropertyListHelper::write(config);
  TavloTesting::forceErrorUpload();
  sandbox.drain();
  EXPECT_EQ(sending(), 0u) << "no stored error, nothing to send";

  Tracer::errorManager().save(
      MurroError{"Thing", "disk full", 42, "src/x/Thing.cpp", "doIt()", SdkVersion::number(), AppClock::now()});
  // An error is stored now, but the configuration has no URL, so the count must stay at zero.
  config.errorUploading = ErrorUploadingConfig{3600, std::nullopt, "error"};
  PropertyListHelper::write(config);
  TavloTesting::forceErrorUpload();
  sandbox.drain();
  EXPECT_EQ(sending(), 0u) << "no URL, nothing to send to";

  config.errorUploading = ErrorUploadingConfig{3600, "http://127.0.0.1:1/v1/notices", "error"};
  PropertyListHelper::write(config);
  TavloTesting::forceErrorUpload();
  sandbox.drain();
  const auto sent = traces->of("uploadErrors(url:callback:)", "sending ");
  // Once: an uploader made for the occasion would offer the stored errors at
  // its making as well, and the record would go out twice.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].msg.find("with url http://127.0.0.1:1/v1/notices"), std::string::npos) << sent[0].msg;
  EXPECT_TRUE(sent[0].onEventQueue);
  Tavlo::stop();
}

TEST_F(TavloTestingTest, ForcedAnnotationClosesTheCurrentFileAndCompressesIt) {
  startWith(false);
  // Counts the compressed files in the "logs" directory of the simulated filesystem before and
  // after the hook.
  EventDataDirectory logs("logs", sandbox.sim().files, std::make_shared<FilesystemManager>(sandbox.sim().files));
  const auto before = logs.getCompressedFiles().size();
  // Writes an event into the current log file. That file stays open, and uncompressed, until the
  // annotation hook closes it.
  sharedEventRecorder()->write(EventType::started, EventDetails{{"strategy", "VisitToTimedLocationPullStrategyType"}});
  sandbox.drain();
  EXPECT_EQ(logs.getCompressedFiles().size(), before) << "the current file is still open";
  TavloTesting::forceAnnotation();
  sandbox.drain();
  EXPECT_EQ(logs.getCompressedFiles().size(), before + 1);
  Tavlo::stop();
}

TEST_F(TavloTestingTest, ALocalNotificationIsShownOnlyAfterAStartWithNotifications) {
  const TavloSurvey survey("S1", true, "Tell us about your trip", "https://surveys.example/S1", "A short survey", "P1",
                           5, "host-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const auto shownAfterAWhile = [&] {
    // Moves the simulated dispatch clock 10 seconds ahead so that any delayed delivery has run.
    // The test then reads what has been delivered so far.
    sandbox.sim().dispatch->advanceBy(std::chrono::seconds(10));
    return sandbox.sim().notifications->delivered();
  };
  TavloTesting::triggerLocalNotifcation(survey);
  EXPECT_TRUE(shownAfterAWhile().empty()) << "before any start";
  startWith(false);
  TavloTesting::triggerLocalNotifcation(survey);
  EXPECT_TRUE(shownAfterAWhile().empty()) << "started without notifications";
  // Stops, then starts again with notifications enabled. Only this third trigger should produce a
  // delivery, which is why exactly one is expected.
  Tavlo::stop();
  startWith(true);
  TavloTesting::triggerLocalNotifcation(survey);
  const auto shown = shownAfterAWhile();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].content.title, "A short survey");
  EXPECT_EQ(shown[0].content.body, "Tell us about your trip");
  EXPECT_EQ(shown[0].content.userInfo.at("survey_id"), "S1");
  EXPECT_EQ(shown[0].content.userInfo.at("survey_url"), "https://surveys.example/S1")
      << "the survey's own page, not the configuration's";
  Tavlo::stop();
}

TEST_F(TavloTestingTest, AForcedConfigurationPullRequestsTheConfigurationOnTheSdkQueue) {
  startWith(false);
  setSharedEventRecorder(traces);
  const std::string tag = "sendRequest(url:appId:onCompletion:)";
  TavloTesting::forcePullConfiguration();
  // Checked before draining: the pull is dispatched, so no download trace exists yet.
  EXPECT_TRUE(traces->of(tag, "Downloading configuration from ").empty())
      << "dispatched, not run on the caller's thread";
  sandbox.drain();
  const auto pulls = traces->of(tag, "Downloading configuration from ");
  ASSERT_EQ(pulls.size(), 1u);
  // The request goes to `configurationEndpointUrl()`, which must have a value once the SDK is
  // started.
  EXPECT_EQ(pulls[0].msg, "Downloading configuration from " + configurationEndpointUrl().value());
  EXPECT_TRUE(pulls[0].onSdkQueue);
  Tavlo::stop();
}

// Both hooks that pull the configuration raise the debug flag, before their
// work is dispatched.
TEST_F(TavloTestingTest, TheConfigurationPullingHooksRaiseTheDebugFlag) {
  startWith(false);
  for (auto hook : {&TavloTesting::forcePullConfiguration, &TavloTesting::verifyDataCollection}) {
    // The flag is reset before each hook, so each hook must raise it by itself. It is checked
    // before the drain, so it must be raised synchronously.
    AppFlags::setDebugNotifications(false);
    hook();
    EXPECT_TRUE(AppFlags::debugNotifications());
    // Runs the hook's dispatched work before the next hook resets the flag.
    sandbox.drain();
  }
  Tavlo::stop();
}

}  // namespace
}  // namespace murro
