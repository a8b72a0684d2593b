// The facade's persisted flags and the coordinator's start/stop behaviour,
// on the simulated platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/DefaultsKeys.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "murropellik/Tavlo.h"
#include "murropellik/TavloTesting.h"
#include "murropellik/Version.h"
#include "net/DeploymentSettings.h"
#include "sdk/LogDeviceInfoScheduler.h"
#include "sdk/PellikSdk.h"
#include "sdk/RunnerContext.h"
#include "sdk/StrategyFactory.h"
#include "sensing/VisitDetector.h"
#include "support/HttpRequestHelperStub.h"
#include "support/RecordingEventRecorder.h"
#include "support/ServiceTestSupport.h"
#include "support/TestSandbox.h"
#include "surveys/NotificationSender.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyRecorder.h"
#include "visits/PersonalizedPlacesRepository.h"

using namespace murro;
using murro::testing::RecordingEventRecorder;
using murro::testing::TestSandbox;

namespace {

// Stands in for whatever strategy the factory would build, counting each start and stop it is
// asked for.
class CountingStrategy final : public IVisitControlledStrategy {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};

// Per-test setup: a fresh sandbox, a recording event sink, and a strategy factory that hands out
// counting strategies and keeps every one it built.
struct Fixture {
  TestSandbox sandbox;
  std::shared_ptr<RecordingEventRecorder> recorder = std::make_shared<RecordingEventRecorder>();
  std::vector<std::shared_ptr<CountingStrategy>> strategies;

  Fixture() {
    setSharedEventRecorder(recorder);
    // The lambda captures this, which is why the destructor clears the builder before the fixture
    // and its vector go away.
    StrategyFactory::setBuilder([this](RunnerContext&) {
      auto s = std::make_shared<CountingStrategy>();
      strategies.push_back(s);
      return s;
    });
    // Trace lines are asserted through the console.
    Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  }
  // Resets the two process-wide hooks, so a later test neither records into this fixture's sink
  // nor calls a builder that captures a destroyed fixture.
  ~Fixture() {
    StrategyFactory::setBuilder(nullptr);
    setSharedEventRecorder(nullptr);
  }
  // The simulated platform's defaults store, where the tests plant or read persisted keys such as
  // the user id.
  std::shared_ptr<IDefaultsStore> defaults() { return sandbox.sim().platform->defaults; }
  // True when the sandbox's console has the given line; needs the console logging enabled in the
  // constructor.
  bool saw(const std::string& line) { return sandbox.console().consoleContains(line); }
};

}  // namespace

// A first start with nothing stored returns 0, makes a user id, starts once, and records one
// started event naming the strategy type.
TEST(TavloTest, FirstStartCreatesAUserIdAndStartsWithoutAConfiguration) {
  Fixture f;
  EXPECT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  // The new id is 36 characters long; the restore test shows that no id exists before a start.
  EXPECT_EQ(Tavlo::userId().size(), 36u);
  EXPECT_TRUE(Tavlo::sdkStarted());
  EXPECT_TRUE(PellikSdk::isStarted());
  ASSERT_EQ(f.strategies.size(), 1u);
  EXPECT_EQ(f.strategies[0]->starts, 1);
  auto started = f.recorder->ofType(EventType::started);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].details, (EventDetails{{"strategy", "VisitToTimedLocationPullStrategyType"}}));
  EXPECT_TRUE(f.saw("User: " + Tavlo::userId() + " | SDK: 463"));
  EXPECT_TRUE(f.saw("PellikSdk.start(sendNotifications:notificationDelegate:):Starting SDK on Production Environment"));
}

// Each parameter is a stored user id and whether a start must replace it with a new one.
class StoredUserId : public ::testing::TestWithParam<std::pair<std::string, bool>> {};

// "-1" with spaces before, after or inside it, and the empty string, all count as placeholders and
// give way to a new 36-character id. "-12" and "ABC" are kept as stored.
TEST_P(StoredUserId, PlaceholdersAreReplacedAndRealIdsKept) {
  const auto& [stored, replaced] = GetParam();
  {
    Fixture f;
    f.defaults()->setObject(keys::kUserId, stored);
    EXPECT_EQ(Tavlo::start(nullptr, false), 0);
    if (replaced) {
      EXPECT_EQ(Tavlo::userId().size(), 36u);
    } else {
      EXPECT_EQ(Tavlo::userId(), stored);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tavlo, StoredUserId,
    ::testing::Values(std::make_pair(std::string("-1"), true), std::make_pair(std::string("- 1"), true),
                      std::make_pair(std::string(" -1 "), true), std::make_pair(std::string(""), true),
                      std::make_pair(std::string("-12"), false), std::make_pair(std::string("ABC"), false)));

// Restore only brings back a running SDK: before any start it logs the stopped state, makes no id
// and builds no strategy.
TEST(TavloTest, RestoreStartsOnlyWhatWasStartedAndNeverMakesAUserId) {
  Fixture f;
  EXPECT_EQ(Tavlo::restore(nullptr, false), 0);
  f.sandbox.drain();
  EXPECT_TRUE(f.saw("Tavlo.restore(_:sendNotifications:):Could not restore since SDK is in stopped state."));
  EXPECT_EQ(Tavlo::userId(), "");
  EXPECT_TRUE(f.strategies.empty());

  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  // Checked with no drain: stop takes effect within the call, and the one strategy sees one stop.
  Tavlo::stop();
  EXPECT_FALSE(Tavlo::sdkStarted());
  EXPECT_EQ(f.strategies[0]->stops, 1);
  // Restore after an explicit stop still returns 0 but builds no second strategy, so the stopped
  // state was kept.
  EXPECT_EQ(Tavlo::restore(nullptr, false), 0);
  f.sandbox.drain();
  EXPECT_EQ(f.strategies.size(), 1u);
}

// Opting out stops a running SDK at once and records one stopped event. Until opt-in, start and
// restore both return 3 instead of 0.
TEST(TavloTest, OptOutRefusesStartsUntilOptIn) {
  Fixture f;
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  Tavlo::userOptOut();
  EXPECT_TRUE(Tavlo::isUserOptedOut());
  EXPECT_FALSE(Tavlo::sdkStarted());
  EXPECT_FALSE(PellikSdk::isStarted());
  EXPECT_EQ(f.recorder->ofType(EventType::stopped).size(), 1u);
  EXPECT_EQ(Tavlo::start(nullptr, false), 3);
  EXPECT_EQ(Tavlo::restore(nullptr, false), 3);

  // Opt-in starts the SDK again by itself, with no separate start call, which is why a second
  // strategy is built.
  Tavlo::userOptIn(nullptr, false);
  f.sandbox.drain();
  EXPECT_FALSE(Tavlo::isUserOptedOut());
  EXPECT_TRUE(Tavlo::sdkStarted());
  EXPECT_TRUE(PellikSdk::isStarted());
  EXPECT_EQ(f.strategies.size(), 2u);
}

// No remote switch and no reactivation path collects from a user who said
// no, in the same process, until the host opts the user in again. One
// process per path (the coordinator is process-wide).
struct StartPath {
  // A printable name for the case and a function that tries one way of starting collection.
  const char* name;
  void (*start)();
};

class AfterOptOut : public ::testing::TestWithParam<StartPath> {};

// A configuration that asks for the SDK to be active, fed to the configuration-driven paths below.
Configuration activeConfiguration() {
  Configuration on;
  on.isSdkActive = true;
  return on;
}

// After opt-out, each path leaves the SDK stopped and builds no new strategy. The first strategy
// still shows its single start, so it was not restarted either.
TEST_P(AfterOptOut, NoPathStartsCollectionUntilOptIn) {
  Fixture f;
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  ASSERT_TRUE(PellikSdk::isStarted());
  Tavlo::userOptOut();
  f.sandbox.drain();

  GetParam().start();
  f.sandbox.drain();
  EXPECT_FALSE(PellikSdk::isStarted());
  ASSERT_EQ(f.strategies.size(), 1u);
  EXPECT_EQ(f.strategies[0]->starts, 1);

  // Opt-in still works after the refused attempt, so the path left no state that blocks it.
  Tavlo::userOptIn(nullptr, false);
  f.sandbox.drain();
  EXPECT_TRUE(PellikSdk::isStarted());
}

// Three paths come from configuration answers, one is the coordinator's own start, and two are the
// facade's start and restore.
INSTANTIATE_TEST_SUITE_P(
    Tavlo, AfterOptOut,
    ::testing::Values(StartPath{"ConfigurationAnswer",
                                [] { PellikSdk::eventSync()->onConfigChange(activeConfiguration()); }},
                      StartPath{"DeviceInfoAnswer",
                                [] { LogDeviceInfoScheduler::reactivateSDK(activeConfiguration(), false, nullptr); }},
                      StartPath{"ConfigurationListeners",
                                [] { ConfigurationManager::instance()->notifyAllListeners(activeConfiguration()); }},
                      StartPath{"CoordinatorStart", [] { PellikSdk::start(false, nullptr); }},
                      StartPath{"FacadeStart", [] { Tavlo::start(nullptr, false); }},
                      StartPath{"FacadeRestore", [] { Tavlo::restore(nullptr, false); }}),
    [](const ::testing::TestParamInfo<StartPath>& info) { return std::string(info.param.name); });

// A start the remote switch queued before the user opted out finds the
// opt-out when it runs.
TEST(TavloTest, AStartQueuedBeforeTheOptOutStartsNothing) {
  // Stop, then a start that only queues, then the opt-out, all before any drain. When the queue
  // runs, the start itself checks the opt-out and logs why it does nothing.
  Fixture f;
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  Tavlo::stop();
  PellikSdk::start(false, nullptr);  // queued on the SDK queue
  Tavlo::userOptOut();
  f.sandbox.drain();
  EXPECT_FALSE(PellikSdk::isStarted());
  EXPECT_TRUE(f.saw("PellikSdk.start(sendNotifications:notificationDelegate:):Not starting, the user opted out"));
}

// Stopping an SDK that never started only logs; no stopped event reaches the recorder.
TEST(TavloTest, StopWhenNotStartedRecordsNothing) {
  Fixture f;
  Tavlo::stop();
  EXPECT_TRUE(f.saw("PellikSdk.stop():Wasn't started."));
  EXPECT_TRUE(f.recorder->ofType(EventType::stopped).empty());
}

// Both starts come before the drain, yet only one strategy is built, and the second start logs
// that it found the SDK running.
TEST(TavloTest, ASecondStartWhileRunningStartsNothingNew) {
  Fixture f;
  Tavlo::start(nullptr, false);
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(f.strategies.size(), 1u);
  EXPECT_TRUE(f.saw("PellikSdk.start(sendNotifications:notificationDelegate:):Not starting, already started"));
}

// A builder that gives nothing. Start still returns 0 because the failure comes later on the SDK
// queue, and one fatal event names the source, tag and message.
TEST(TavloTest, WithoutAStrategyTheStartIsAFatalErrorAndNothingRuns) {
  Fixture f;
  StrategyFactory::setBuilder([](RunnerContext&) { return nullptr; });
  EXPECT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  EXPECT_FALSE(PellikSdk::isStarted());
  auto fatal = f.recorder->ofType(EventType::fatal);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].details,
            (EventDetails{{"source", "PellikSdk"}, {"tag", "start"}, {"msg", "Unable to start strategy"}}));
}

// The configuration is rewritten between the call and the drain, so the step run on the SDK queue
// reads the inactive switch and logs instead of starting.
TEST(TavloTest, AnInactiveConfigurationAtTheDispatchedStartStartsNothing) {
  Fixture f;
  Tavlo::start(nullptr, false);  // the checks pass; the switch flips before the SDK queue runs
  Configuration off;
  off.isSdkActive = false;
  PropertyListHelper::write(off);
  f.sandbox.drain();
  EXPECT_FALSE(PellikSdk::isStarted());
  EXPECT_TRUE(f.saw("PellikSdk.start(sendNotifications:notificationDelegate:):SDK not Active"));
}

// Location services being off is recorded once as a locationOff event with its source, and does
// not stop the start.
TEST(TavloTest, LocationServicesOffIsRecordedAndTheStartGoesOn) {
  Fixture f;
  f.sandbox.sim().location->setServicesEnabled(false);
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  auto off = f.recorder->ofType(EventType::locationOff);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].details, (EventDetails{{"source", "PellikSdk"}}));
  EXPECT_TRUE(PellikSdk::isStarted());
}

// The remote switch drives the coordinator through the event sync. A default configuration stops
// it at once, an active one restarts it with the first start's arguments, and an inactive one
// stops it again.
TEST(TavloTest, TheRemoteSwitchStopsAndRestartsWithTheCachedArguments) {
  Fixture f;
  Tavlo::start(nullptr, true);
  f.sandbox.drain();
  auto sync = PellikSdk::eventSync();

  Configuration absent;
  // No drain before the check: the stop happens inside onConfigChange.
  sync->onConfigChange(absent);
  EXPECT_FALSE(PellikSdk::isStarted());
  EXPECT_EQ(f.strategies[0]->stops, 1);

  Configuration on;
  on.isSdkActive = true;
  sync->onConfigChange(on);
  f.sandbox.drain();
  EXPECT_TRUE(PellikSdk::isStarted());
  // The restart builds a second strategy instead of restarting the first.
  ASSERT_EQ(f.strategies.size(), 2u);
  // The restart reused sendNotifications = true from the host's start.
  const std::string notifyLine =
      "PellikSdk.start(sendNotifications:notificationDelegate:):sendNotifications enabled, setting up Notification "
      "Sending";
  auto lines = f.sandbox.console().consoleLines();
  // Two lines: one from the host's start with true, one from the restart, which was given no
  // arguments of its own.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), notifyLine), 2);

  Configuration off;
  off.isSdkActive = false;
  sync->onConfigChange(off);
  EXPECT_FALSE(PellikSdk::isStarted());
  // Two stopped events, one for each switch-off: the default configuration and the inactive one.
  EXPECT_EQ(f.recorder->ofType(EventType::stopped).size(), 2u);
}

// Survey notifications are filed under their own category once the host
// asks for them, beside the categories the host registered itself.
TEST(TavloTest, NotificationSendingRegistersTheSurveyCategoryBesideTheHosts) {
  // The host's own category is registered first. A start without notifications leaves the set as
  // it was; one with notifications adds the survey category without dropping the host's.
  Fixture f;
  auto center = f.sandbox.sim().notifications;
  center->registerCategory("host_chat");
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(center->categories(), std::set<std::string>{"host_chat"}) << "no notifications, no category";
  Tavlo::stop();

  Tavlo::start(nullptr, true);
  f.sandbox.drain();
  EXPECT_EQ(center->categories(), (std::set<std::string>{"host_chat", "tavlo_survey_notification"}));
  Tavlo::stop();
}

TEST(TavloTest, RepeatedSetupRegistersTheSyncListenerOnce) {
  Fixture f;
  auto manager = ConfigurationManager::instance();
  // Counts how many entries in the listener group are the event sync itself, comparing shared
  // pointers.
  auto syncs = [&] {
    const auto group = manager->getListenerGroup();
    return std::count(group.begin(), group.end(), PellikSdk::eventSync());
  };
  const auto before = manager->getListenerCount();
  // Before any setup the sync is not listening; after the first setup it is, exactly once.
  ASSERT_EQ(syncs(), 0);
  PellikSdk::setup();
  const auto count = manager->getListenerCount();
  EXPECT_GT(count, before) << "the first setup registers its listeners";
  EXPECT_EQ(syncs(), 1);
  // A second setup and a start after it add no listener of any kind, since the total count stays
  // where the first setup left it.
  PellikSdk::setup();
  Tavlo::start(nullptr, false);
  EXPECT_EQ(manager->getListenerCount(), count);
  EXPECT_EQ(syncs(), 1);
}

// The host's id rides in every event line and signed request and lands in
// logs: bounded in bytes as well as in what the host sees, and free of what
// would rewrite how a log line or a dashboard shows it.
TEST(TavloTest, TheHostsUserIdIsBoundedInBytesAndFreeOfControlAndBidiCharacters) {
  // Both limits show in the cases. 128 four-byte characters are 512 bytes and pass, while one
  // letter with 256 two-byte marks is 513 bytes and is refused, as are 129 one-byte characters.
  Fixture f;
  using Kind = ThirdPartyUserIdError::Kind;
  std::string marks = "a";  // one perceived character of 10,001 bytes
  for (int i = 0; i < 5000; ++i) marks += "\xCC\x81";
  std::string emoji;  // 128 characters of 4 bytes: both limits exactly
  for (int i = 0; i < 128; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string justOver = "a";  // 513 bytes, one character
  for (int i = 0; i < 256; ++i) justOver += "\xCC\x81";
  struct Case {
    const char* name;
    std::string id;
    // An empty refused means the id must be accepted.
    std::optional<Kind> refused;
  };
  const Case cases[] = {
      {"5,000 combining marks on one letter", marks, Kind::ThirdPartyUserIdExceedsMaxLength},
      {"513 bytes in one character", justOver, Kind::ThirdPartyUserIdExceedsMaxLength},
      {"129 characters", std::string(129, 'y'), Kind::ThirdPartyUserIdExceedsMaxLength},
      {"a line feed", "host\n7", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"a tab", "host\t7", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"a NUL",
       std::string("host\0"
                   "7",
                   6),
       Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"DEL", "host\x7F", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"a C1 control (NEL)", "host\xC2\x85", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"an escape sequence", "\x1B[31mhost", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"U+202A left-to-right embedding", "\xE2\x80\xAAhost", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"U+202E right-to-left override", "user\xE2\x80\xAEtxt.exe", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"U+2066 left-to-right isolate", "\xE2\x81\xA6host", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"U+2069 pop directional isolate", "host\xE2\x81\xA9", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"not UTF-8", "host\xFF", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"a surrogate's bytes", "host\xED\xA0\x80", Kind::ThirdPartyUserIdHasInvalidCharacters},
      {"128 four-byte characters", emoji, std::nullopt},
      {"a right-to-left mark, which overrides nothing", "\xD7\x90\xE2\x80\x8F-7", std::nullopt},
      {"a no-break space, just past the C1 controls",
       "host\xC2\xA0"
       "7",
       std::nullopt},
      {"U+2065, between the overrides and the isolates", "host\xE2\x81\xA5", std::nullopt},
      {"U+206A, just past the isolates", "host\xE2\x81\xAA", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Set before each case, so a refusal can be seen to leave the earlier id untouched.
  const std::string kept = "host-kept";
  for (const auto& c : cases) {
    Tavlo::passThirdPartyUserId(kept);
    std::optional<Kind> refused;
    try {
      // A refusal arrives as a thrown ThirdPartyUserIdError; its kind is recorded and compared
      // with the case's.
      Tavlo::passThirdPartyUserId(c.id);
    } catch (const ThirdPartyUserIdError& e) {
      refused = e.kind();
    }
    EXPECT_EQ(refused, c.refused) << c.name;
    // A refused id leaves the kept one in place; an accepted one, even an empty one, replaces it.
    EXPECT_EQ(Tavlo::thirdPartyId(), c.refused ? kept : c.id) << c.name;
  }
  // The what() text for this kind is checked word for word.
  EXPECT_STREQ(ThirdPartyUserIdError(Kind::ThirdPartyUserIdHasInvalidCharacters).what(),
               "MurroPellikLib.ThirdPartyUserIdError error 2");

  // The SDK's own id, read from a store anyone with the sandbox can edit,
  // becomes the host's id only under the same rules.
  for (const std::string& tampered : {marks, std::string("user\xE2\x80\xAE") + "9", std::string("user\r\n9")}) {
    // The same checks apply when the id comes from the stored SDK user id. Each tampered value is
    // refused, the kept id stays, and an error line is logged.
    f.defaults()->setObject(keys::kUserId, tampered);
    Tavlo::passThirdPartyUserId(kept);
    TavloTesting::autoSetThirdPartyUserId();
    EXPECT_EQ(Tavlo::thirdPartyId(), kept);
  }
  EXPECT_TRUE(
      f.saw("!!!ERROR LOGGING!!!: TavloTesting.autoSetThirdPartyUserId():SDK refused to perform autoset 3rd party id"));
  // A plain stored id passes and becomes the host's id.
  f.defaults()->setObject(keys::kUserId, "3F2B7C1E-USER");
  TavloTesting::autoSetThirdPartyUserId();
  EXPECT_EQ(Tavlo::thirdPartyId(), "3F2B7C1E-USER");
}

// An empty third-party id is accepted, 128 characters pass, and 129 throw without replacing the
// stored value. Survey notifications start enabled and can be toggled, and demographics round-trip
// through the defaults store.
TEST(TavloTest, ThirdPartyIdAndSurveySwitchAndDemographics) {
  Fixture f;
  Tavlo::passThirdPartyUserId("");
  EXPECT_EQ(Tavlo::thirdPartyId(), "");
  Tavlo::passThirdPartyUserId(std::string(128, 'z'));
  EXPECT_THROW(Tavlo::passThirdPartyUserId(std::string(129, 'y')), ThirdPartyUserIdError);
  EXPECT_EQ(Tavlo::thirdPartyId(), std::string(128, 'z'));

  EXPECT_TRUE(Tavlo::areSurveyNotificationsEnabled());
  Tavlo::disableSurveyNotifications();
  EXPECT_FALSE(Tavlo::areSurveyNotificationsEnabled());
  Tavlo::enableSurveyNotifications();
  EXPECT_TRUE(Tavlo::areSurveyNotificationsEnabled());

  // With nothing stored, loading gives an empty result and logs the missing key.
  EXPECT_FALSE(DemographicData::loadFromUserDefaults());
  EXPECT_TRUE(f.saw("TavloTypes.loadFromUserDefaults(_:):no object under key tavlo:demographic_data"));
  Tavlo::passDemographicData(DemographicData("female", 34, "married", 85000, "hispanic", 1992));
  // Stored as one dictionary, each field under the key shown below.
  auto stored = f.defaults()->objectForKey(keys::kDemographicData);
  ASSERT_TRUE(stored && stored->isDict());
  EXPECT_EQ(*stored, PlistValue(PlistDict{{"gender", "female"},
                                          {"age", 34},
                                          {"marital_status", "married"},
                                          {"income", 85000},
                                          {"ethnicity", "hispanic"},
                                          {"birthYear", 1992}}));
  // Partial or mistyped entries load with empty values rather than failing.
  f.defaults()->setObject(keys::kDemographicData, PlistValue(PlistDict{{"gender", "m"}, {"age", "old"}}));
  // "old" for the age reads as 0 and the missing ethnicity reads as "", while the gender keeps
  // "m".
  auto loaded = DemographicData::loadFromUserDefaults();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->gender(), "m");
  EXPECT_EQ(loaded->age(), 0);
  EXPECT_EQ(loaded->ethnicity(), "");
}

namespace {

// The stored errors that speak of the geocoder's data.
std::vector<std::string> geocoderDataErrors() {
  std::vector<std::string> out;
  for (const auto& e : Tracer::errorManager().get())
    if (e.message.find("offline geocoder data") != std::string::npos) out.push_back(e.message);
  return out;
}

}  // namespace

// The error appears once, at the first start, names the full expected path and is also on the
// console. Every reverse geocode then fails with the same cause.
TEST(TavloTest, AMissingGeocoderDataFileIsReportedOnceAtStartAndFailsEveryLookUp) {
  Fixture f;
  // The deployment names a data file that is not there.
  murro::testing::ScratchDir dir;
  // Starting from the example deployment keeps every other setting valid; only the data file entry
  // points elsewhere.
  std::ifstream in(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  auto doc = nlohmann::json::parse(in);
  doc["geocoder_data"] = "missing/zipcodes.bin";
  dir.write("deployment.json", doc.dump());
  // nullopt means the deployment was accepted; the missing file is not reported here but at start.
  ASSERT_EQ(Tavlo::useDeployment(dir.file("deployment.json")), std::nullopt);

  EXPECT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  auto errors = geocoderDataErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("not found"), std::string::npos) << errors[0];
  // The relative entry resolves against the directory holding deployment.json, since the full path
  // in the error lies in that directory.
  EXPECT_NE(errors[0].find(dir.file("missing/zipcodes.bin")), std::string::npos) << errors[0];
  EXPECT_TRUE(f.saw("SDK[463] offline geocoder data not found (looked for " + dir.file("missing/zipcodes.bin") + ")"));

  // A later start in the same process does not report it again.
  Tavlo::stop();
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(geocoderDataErrors().size(), 1u);

  std::optional<Result<std::vector<Placemark>>> answer;
  // The geocoder answers through its callback, so the result is only read after a drain.
  platform().geocoder->reverseGeocodeLocation(40.7484, -73.9967, [&](auto r) { answer = std::move(r); });
  f.sandbox.drain();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_NE(answer->error().find("offline geocoder data not found"), std::string::npos) << answer->error();
  // Clears the installed deployment so later tests in the process do not inherit the broken one.
  installDeployment(nullptr);
}

// With the fixture's default setup no geocoder error is stored, and the data loads from the build
// tree's share directory.
TEST(TavloTest, TheBuildsGeocoderDataStartsWithoutAnError) {
  Fixture f;
  EXPECT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  EXPECT_TRUE(geocoderDataErrors().empty());
  const auto status = platform().geocoderData->loadData();
  EXPECT_FALSE(status.error);
  EXPECT_EQ(status.path, std::string(MURRO_BINARY_DIR) + "/share/murropellik/zipcodes.bin");
}

// Before any update both lists are empty. After one update each holds the single centre given for
// home or work, and the radius is not part of the result.
TEST(TavloTestingPlacesTest, HomeAndWorkAreWhereTheServiceLastPutThem) {
  TestSandbox sandbox;
  EXPECT_EQ(TavloTesting::getHomeWorkLocation(),
            (std::pair<std::vector<TavloCoordinate>, std::vector<TavloCoordinate>>{}));
  PersonalizedPlacesRepository(platform().defaults)
      .updatePersonalizedPlaces(R"({"home": {"latitude": 41.9237, "longitude": -87.7073, "radius": 100},
                                    "work": {"latitude": 41.8821, "longitude": -87.6278, "radius": 100}})");
  const auto [home, work] = TavloTesting::getHomeWorkLocation();
  EXPECT_EQ(home, (std::vector<TavloCoordinate>{{41.9237, -87.7073}}));
  EXPECT_EQ(work, (std::vector<TavloCoordinate>{{41.8821, -87.6278}}));
}

TEST(TavloTest, TheDataCheckBeforeAnyStartSaysSoAndFails) {
  Fixture f;
  // Records the flag handed to the observer; empty means the observer was never called.
  struct Watch final : ISdkActivityObserver {
    std::optional<bool> uploaded;
    void dataVerificationFinished(bool u) override { uploaded = u; }
  };
  auto watch = std::make_shared<Watch>();
  setSdkActivityObserver(watch);
  TavloTesting::verifyDataCollection();
  f.sandbox.drain();
  // Removed before the checks, so no later test reports into this local observer.
  setSdkActivityObserver(nullptr);
  // false rather than empty: the observer was told, and told that nothing was uploaded.
  EXPECT_EQ(watch->uploaded, false);
  EXPECT_TRUE(
      f.saw("PellikSdk.sendFakeVisit():You must call Tavlo.start() before TavloTesting.verifyDataCollection()"));
}

// Two forced requests made while running are both acted on at the next configuration change, each
// as one forceSend trace.
TEST(TavloTest, EachForcedNotificationRequestAddsOneSendPerConfigurationChange) {
  Fixture f;
  EXPECT_EQ(Tavlo::start(nullptr, true), 0);
  f.sandbox.drain();
  ASSERT_TRUE(PellikSdk::notificationScheduler());
  f.defaults()->setObject(keys::kThirdPartyUserId, "host-1");
  TavloTesting::triggerSurveyNotification();
  TavloTesting::triggerSurveyNotification();
  f.sandbox.drain();
  // Counted from the trace events: the configuration change below switches
  // the console off.
  const auto forced = [&] {
    const auto traces = f.recorder->ofType(EventType::debug);
    return std::count_if(traces.begin(), traces.end(), [](const RecordingEventRecorder::Event& e) {
      const auto* tag = e.details.at("tag").asString();
      return tag && *tag == "forceSend(useConfigurationSettings:)";
    });
  };
  // Counted before the change, so any sends from the requests themselves are left out.
  const auto before = forced();
  ConfigurationManager::instance()->notifyAllListeners(ConfigurationManager::defaultConfiguration());
  f.sandbox.drain();
  EXPECT_EQ(forced() - before, 2) << "two requests, two sends on one change";
  Tavlo::stop();
}

namespace {

// A survey with fixed fields and priority 1, so the store offers it back.
TavloSurvey surveyWithId(const std::string& id) {
  return TavloSurvey(id, true, "Tell us about your trip", "https://surveys.example/" + id, "A short survey", "P1", 5,
                     "host-1", std::nullopt, 1, std::nullopt, std::nullopt);
}

// Answers the availability request with one available survey.
struct OneSurveyService final : murro::testing::HttpRequestHelperStub {
  using HttpRequestHelperStub::sendRequest;
  // The using declaration keeps the base's other sendRequest overloads visible; only this one is
  // replaced. It answers at once with status 200 and one survey, S3, for the host's id.
  void sendRequest(HttpRequest request, std::optional<QueryParameters>, ResponseCallback callback) override {
    callback(std::string(R"({"survey_id": "S3", "survey_available": true, "survey_description": "d",
                             "survey_url": "https://surveys.example/S3", "survey_title": "t", "project_id": "P1",
                             "length_of_interview": 5, "third_party_user_id": "host-1", "priority": 1})"),
             HttpResponseInfo{200, {}, request.url}, std::nullopt);
  }
};

// Appends the id of every survey in each call, so duplicate deliveries show as repeated ids.
struct HeardSurveys final : TavloSurveyDownloadDelegate {
  std::vector<std::string> ids;
  void handleNewSurvey(const std::vector<TavloSurvey>& surveys) override {
    for (const auto& s : surveys) ids.push_back(s.surveyId());
  }
};

// Same order as given, so the tests check order too.
std::vector<std::string> idsOf(const std::vector<TavloSurvey>& surveys) {
  std::vector<std::string> ids;
  for (const auto& s : surveys) ids.push_back(s.surveyId());
  return ids;
}

}  // namespace

// The survey side of the facade serves a host before any start, and builds
// none of the SDK's components to do it.
TEST(TavloSurveyFacadeTest, SurveyMembersAnswerBeforeAnyStart) {
  TestSandbox sandbox;
  murro::testing::ScopedExampleDeployment deployment;

  EXPECT_EQ(Tavlo::sdkVersion(), MURROPELLIK_VERSION);

  // What the last download stored, in its order.
  SurveyRecorder::instance()->writeSurvey(surveyWithId("S1"));
  SurveyRecorder::instance()->writeSurvey(surveyWithId("S2"));
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys()), (std::vector<std::string>{"S1", "S2"}));

  // A listener added now (twice) hears each later download (twice).
  auto heard = std::make_shared<HeardSurveys>();
  Tavlo::addNewSurveyListener(heard);
  Tavlo::addNewSurveyListener(heard);
  SurveyAvailabilityDownloader downloader(std::make_shared<OneSurveyService>(),
                                          std::make_shared<murro::testing::FixedToken>(),
                                          ConfigurationManager::instance(), SurveyRecorder::instance());
  std::optional<bool> fetched;
  downloader.fetchSurvey([&](SurveyFetchResult r) { fetched = r.ok(); });
  sandbox.drain();
  EXPECT_EQ(fetched, true);
  // A listener added twice is called twice per download: additions are not merged.
  EXPECT_EQ(heard->ids, (std::vector<std::string>{"S3", "S3"}));
  // S1 and S2 are gone: the download replaced the stored surveys rather than adding to them.
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys()), std::vector<std::string>{"S3"});

  // Even the SDK's own notification is the host's to complete before a start
  // with notifications.
  const TavloNotification notification{"survey-S3",
                                       kSurveyNotificationCategory,
                                       "t",
                                       "d",
                                       {{"survey_id", "S3"}, {"survey_url", "https://surveys.example/S3"}}};
  bool completed = false;
  // Both handlers return false and never call the completion, even for a notification in the SDK's
  // own category.
  EXPECT_FALSE(Tavlo::userNotificationCenterDidReceive(TavloNotificationResponse{notification, "default"},
                                                       [&] { completed = true; }));
  EXPECT_FALSE(
      Tavlo::userNotificationCenterWillPresent(notification, [&](TavloNotificationPresentation) { completed = true; }));
  sandbox.drain();
  EXPECT_FALSE(completed);
  // The singleton stays empty, so answering these calls built no visit detection.
  EXPECT_FALSE(VisitDetector::instance()) << "no component was built";
}

// The host marks the surveys it has dealt with and reads them back by state;
// a download then stores its answer as fresh again.
TEST(TavloSurveyFacadeTest, TheHostMarksSurveysOldAndSeesEachOnesState) {
  TestSandbox sandbox;
  murro::testing::ScopedExampleDeployment deployment;
  for (const char* id : {"S1", "S2", "S3"}) SurveyRecorder::instance()->writeSurvey(surveyWithId(id));
  using State = TavloSurveyState;
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys(State::fresh)), (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_TRUE(Tavlo::getPreviouslyDownloadedSurveys(State::old).empty());

  // An id that is not stored is ignored, and only S2 turns old.
  Tavlo::markSurveyAsOld("S2");
  Tavlo::markSurveyAsOld("not-stored");
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys(State::fresh)), (std::vector<std::string>{"S1", "S3"}));
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys(State::old)), std::vector<std::string>{"S2"});
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys()), (std::vector<std::string>{"S1", "S2", "S3"}))
      << "marking keeps the survey";

  // All three move to old; none is removed.
  Tavlo::markAllSurveysAsOld();
  EXPECT_TRUE(Tavlo::getPreviouslyDownloadedSurveys(State::fresh).empty());
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys(State::old)), (std::vector<std::string>{"S1", "S2", "S3"}));

  SurveyAvailabilityDownloader downloader(std::make_shared<OneSurveyService>(),
                                          std::make_shared<murro::testing::FixedToken>(),
                                          ConfigurationManager::instance(), SurveyRecorder::instance());
  // The download's answer holds only S3. It comes back fresh, while the three old surveys are
  // gone.
  downloader.fetchSurvey([](SurveyFetchResult) {});
  sandbox.drain();
  EXPECT_EQ(idsOf(Tavlo::getPreviouslyDownloadedSurveys(State::fresh)), std::vector<std::string>{"S3"});
  EXPECT_TRUE(Tavlo::getPreviouslyDownloadedSurveys(State::old).empty());
}
