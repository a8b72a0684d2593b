// Device-info logging and the configuration pull, on the simulated platform
// against the real devservices over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/DefaultsKeys.h"
#include "config/ConfigurationController.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "murropellik/Tavlo.h"
#include "platform/Platform.h"
#include "sdk/PellikSdk.h"
#include "sdk/RunnerContext.h"
#include "sdk/StrategyFactory.h"
#include "support/DevServices.h"
#include "support/TestSandbox.h"
#include "surveys/PeriodicSurveyNotificationScheduler.h"
#include "upload/MurroEventUploader.h"
#include "upload/SdkEventUploader.h"

using namespace murro;
using murro::testing::DevServices;
using murro::testing::TestSandbox;

namespace {

// Traces are read from the console, so every served document keeps console
// logging on (an applied configuration without it switches the console off).
std::string withConsole(const std::string& fields) {
  return "{" + fields + R"(, "features": [{"name": "console_logging", "default_settings": "{\"enabled\": true}"}]})";
}

class NullStrategy final : public IVisitControlledStrategy {
 public:
  void start() override {}
  void stop() override {}
};

struct Fixture {
  TestSandbox sandbox;
  DevServices services;

  explicit Fixture(const std::string& config = withConsole(R"("id": 7, "is_sdk_active": true)")) : services(config) {
    const std::string path = sandbox.dir() + "/deployment.json";
    std::ofstream(path) << services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
    auto error = Tavlo::useDeployment(path);
    if (error) throw std::runtime_error(*error);
    StrategyFactory::setBuilder([](RunnerContext&) { return std::make_shared<NullStrategy>(); });
    Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  }
  ~Fixture() { StrategyFactory::setBuilder(nullptr); }

  std::vector<murro::testing::SeenRequest> configRequests() {
    std::vector<murro::testing::SeenRequest> out;
    for (auto& r : services.requests())
      if (r.path == "/ios_configuration") out.push_back(r);
    return out;
  }
  void advanceDays(double days) {
    sandbox.sim().dispatch->advanceBy(std::chrono::microseconds(static_cast<std::int64_t>(days * 86400e6)));
    sandbox.drain();
  }
  bool saw(const std::string& line) { return sandbox.console().consoleContains(line); }
  std::shared_ptr<IDefaultsStore> defaults() { return sandbox.sim().platform->defaults; }
};

std::string queryValue(const std::string& query, const std::string& key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    auto item = query.substr(pos, end - pos);
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
    pos = end + 1;
  }
  return "<absent>";
}

}  // namespace

// The documents a device-info answer brings at a first start, each asking
// for a survey notification every 900 s.
class FirstStartNotificationIntervalTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FirstStartNotificationIntervalTest, TheSurveyNotificationAlarmTakesTheConfiguredInterval) {
  Fixture f(withConsole(GetParam()));
  ASSERT_EQ(Tavlo::start(nullptr, true), 0);
  f.sandbox.drain();
  auto scheduler = PellikSdk::notificationScheduler();
  ASSERT_TRUE(scheduler);
  ASSERT_TRUE(scheduler->alarm());
  EXPECT_EQ(scheduler->alarm()->interval(), 900);
  // Made on the built-in 48 hours before the answer came, the alarm was moved
  // (and says so); made after it, it started on the answer's interval.
  EXPECT_TRUE(f.saw("PeriodicSurveyNotificationScheduler.onConfigChange(_:):Updated alarm interval to: 900.0") ||
              f.saw(R"("interval":"900.0"})"));
  const Date before = f.sandbox.sim().clock->now();
  f.advanceDays(0.5 / 24);
  ASSERT_TRUE(scheduler->alarm()->lastFireDate());
  EXPECT_GT(*scheduler->alarm()->lastFireDate(), before);
}

INSTANTIATE_TEST_SUITE_P(Documents, FirstStartNotificationIntervalTest,
                         ::testing::Values(R"("id": 8, "is_sdk_active": true, "notification_interval": 900)",
                                           // Refresh hours win over the stand-alone interval.
                                           R"("id": 8, "is_sdk_active": true, "notification_interval": 7200,
                         "notification_settings": {"refresh_interval_hours": 0.25})"));

TEST(ConfigurationDownloadTest, FirstStartSendsTheInitialRequestAndMarksItDone) {
  Fixture f;
  ASSERT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  auto requests = f.configRequests();
  // One for the device-info log; the pull alarm's first run is a full interval away.
  ASSERT_EQ(requests.size(), 1u);
  const auto& q = requests[0].query;
  EXPECT_EQ(queryValue(q, "user_id"), Tavlo::userId());
  EXPECT_EQ(queryValue(q, "app_id"), "com.example.hostapp");
  EXPECT_EQ(queryValue(q, "sdkv"), "463");
  EXPECT_EQ(queryValue(q, "model"), "iPhone15,2");
  EXPECT_EQ(queryValue(q, "location_permission"), "Precise");
  EXPECT_EQ(queryValue(q, "pstop"), "0");
  EXPECT_EQ(queryValue(q, "third_party_user_id"), "<absent>");
  EXPECT_EQ(f.defaults()->stringForKey(keys::kInitialConfigDownloadStatus), "C");
  // The regular report is due a week on.
  const auto next = f.defaults()->objectForKey(keys::kLogDeviceNextFireDate);
  if (next && next->isDate()) {
    EXPECT_GE(*next->asDate() - platform().clock->now(), std::chrono::hours(24 * 7) - std::chrono::minutes(1));
  }
  EXPECT_TRUE(
      f.saw("LogDeviceInfoScheduler.log(sendNotifications:notificationDelegate:queryStringParams:):"
            "Successfully downloaded the initial config"));
  // The answer was kept as the configuration.
  EXPECT_EQ(ConfigurationManager::instance()->getConfiguration().id, 7);
}

// The first answer of an installation is applied at once (its intervals),
// but whatever it says of the on/off switch, the host's start stands.
class InitialAnswerSwitchTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InitialAnswerSwitchTest, TheInitialDownloadLeavesTheSdkRunning) {
  Fixture f(withConsole(std::string(R"("id": 12, "configuration_pull_interval": 3600)") + GetParam()));
  ASSERT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  ASSERT_EQ(f.defaults()->stringForKey(keys::kInitialConfigDownloadStatus), "C");
  EXPECT_TRUE(PellikSdk::isStarted());
  EXPECT_FALSE(f.saw("Deactivating SDK"));
  auto alarm = std::dynamic_pointer_cast<ConfigurationController>(RunnerContext::shared().configController)->alarm();
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->interval(), 3600) << "the answer's intervals still apply at once";
}

INSTANTIATE_TEST_SUITE_P(Switch, InitialAnswerSwitchTest, ::testing::Values(R"(, "is_sdk_active": false)", ""),
                         [](const auto& info) { return info.index == 0 ? "Off" : "Absent"; });

TEST(ConfigurationDownloadTest, AFailedInitialDownloadIsRetriedAtEveryStart) {
  Fixture f("this is not a configuration");
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(f.defaults()->stringForKey(keys::kInitialConfigDownloadStatus), "I");
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(f.configRequests().size(), 2u);
  f.services.setConfiguration(R"({"id": 3})");
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(f.defaults()->stringForKey(keys::kInitialConfigDownloadStatus), "C");
}

TEST(ConfigurationDownloadTest, RegularDeviceInfoGoesOutOncePerSevenDays) {
  Fixture f;
  f.defaults()->setObject(keys::kInitialConfigDownloadStatus, "C");
  f.defaults()->setObject(keys::kLogDeviceNextFireDate, murro::testing::testEpoch());
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  ASSERT_EQ(f.configRequests().size(), 1u);
  EXPECT_TRUE(
      f.saw("LogDeviceInfoScheduler.log(sendNotifications:notificationDelegate:queryStringParams:):"
            "Successfully logged device info."));
  auto next = f.defaults()->objectForKey(keys::kLogDeviceNextFireDate);
  ASSERT_TRUE(next && next->isDate());
  EXPECT_EQ(*next->asDate(), murro::testing::testEpoch() + std::chrono::hours(24 * 7));

  // Every applied configuration restarts collection through the listener,
  // and each start asks the device-info log again: it must stay quiet until
  // seven days have passed.
  const std::string logged =
      "LogDeviceInfoScheduler.log(sendNotifications:notificationDelegate:queryStringParams:):"
      "Successfully logged device info.";
  auto count = [&] {
    auto lines = f.sandbox.console().consoleLines();
    return std::count(lines.begin(), lines.end(), logged);
  };
  f.advanceDays(6.9);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(
      f.saw("LogDeviceInfoScheduler.log(sendNotifications:notificationDelegate:queryStringParams:):"
            "Ignoring log device info request. Has not been 7.0 days since last last log device info request"));
  f.advanceDays(0.2);
  EXPECT_EQ(count(), 2);
}

TEST(ConfigurationDownloadTest, TheServiceSwitchesCollectionOffAndOnAgain) {
  Fixture f(withConsole(R"("id": 9, "is_sdk_active": false)"));
  f.defaults()->setObject(keys::kInitialConfigDownloadStatus, "C");
  f.defaults()->setObject(keys::kLogDeviceNextFireDate, murro::testing::testEpoch());
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_FALSE(PellikSdk::isStarted());
  EXPECT_TRUE(
      f.saw("LogDeviceInfoScheduler.reactivateSDK(_:sendNotifications:notificationDelegate:):"
            "Deactivating SDK from Log Device Info Scheduler."));
  EXPECT_FALSE(Tavlo::permanentlyStopped()) << "only the user's opt-out stops the SDK for good";

  // The pull alarm brings the next answer; the configuration listener restarts collection.
  f.services.setConfiguration(withConsole(R"("id": 10, "is_sdk_active": true, "configuration_pull_interval": 3600)"));
  f.advanceDays(7200.0 / 86400 + 0.001);
  EXPECT_TRUE(PellikSdk::isStarted());
}

// The host's stop ends collection, not the configuration pull.
TEST(ConfigurationDownloadTest, AStopKeepsPullingTheConfiguration) {
  Fixture f;
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  Tavlo::stop();
  ASSERT_FALSE(PellikSdk::isStarted());
  const auto afterStop = f.configRequests().size();
  f.advanceDays(7200.0 / 86400 + 0.001);
  EXPECT_EQ(f.configRequests().size(), afterStop + 1);
  EXPECT_FALSE(Tavlo::permanentlyStopped());
}

TEST(ConfigurationDownloadTest, ThePullAlarmFollowsTheConfiguredInterval) {
  Fixture f(withConsole(R"("id": 11, "configuration_pull_interval": 3600, "is_sdk_active": true)"));
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  const auto afterStart = f.configRequests().size();
  // The first pull comes at the default 7200 s, then the new interval (3600 s) applies.
  f.advanceDays(1);
  const auto pulls = f.configRequests().size() - afterStart;
  EXPECT_GE(pulls, 23u);
  EXPECT_LE(pulls, 24u);
  auto alarm = std::dynamic_pointer_cast<ConfigurationController>(RunnerContext::shared().configController)->alarm();
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->interval(), 3600);
  EXPECT_TRUE(
      f.saw("ConfigurationController.processNewConfiguration(newConfig:oldConfig:):"
            "Successfully downloaded configuration."));
}

TEST(ConfigurationDownloadTest, OutsideTheUnitedStatesNothingIsSent) {
  Fixture f;
  f.defaults()->setBool(keys::kIsUserInUs, false);  // no mark: the start goes on
  Tavlo::start(nullptr, false);
  f.advanceDays(1);
  EXPECT_TRUE(f.configRequests().empty());
  EXPECT_FALSE(f.defaults()->objectForKey(keys::kInitialConfigDownloadStatus));
}

TEST(ConfigurationRestartTest, TimingChangesRestartThePullAlarm) {
  Configuration base;
  base.id = 5;
  base.configurationPullInterval = 3600;
  Configuration fromDefault = base;
  fromDefault.id = 0;

  struct Case {
    const char* name;
    std::function<void(Configuration&)> change;
    bool restart;
  } cases[] = {
      {"identical", [](Configuration&) {}, false},
      {"pull interval", [](Configuration& c) { c.configurationPullInterval = 7200; }, true},
      {"location pull interval", [](Configuration& c) { c.locationPullInterval = 60; }, true},
      {"upload interval", [](Configuration& c) { c.uploadInterval = 10; }, true},
      {"look back days", [](Configuration& c) { c.lookBackDays = 3; }, true},
      {"notification interval", [](Configuration& c) { c.notificationInterval = 5; }, true},
      {"restricted start hour only",
       [](Configuration& c) {
         c.notificationSettings = NotificationConfigSettings{22, std::nullopt, std::nullopt};
       },
       true},
      {"empty notification settings equal absent",
       [](Configuration& c) { c.notificationSettings = NotificationConfigSettings{}; }, false},
      {"wifi pull interval", [](Configuration& c) { c.wifiPullInterval = 30; }, false},
      {"id only", [](Configuration& c) { c.id = 6; }, false},
  };
  for (const auto& c : cases) {
    Configuration next = base;
    c.change(next);
    EXPECT_EQ(ConfigurationController::needsAlarmRestart(next, base), c.restart) << c.name;
  }
  EXPECT_TRUE(ConfigurationController::needsAlarmRestart(base, fromDefault));
}

namespace {

// A document whose numbers, taken as they are, would switch the SDK off for
// good (no more pulls, so no repair could ever arrive; no uploads) or make
// its alarms flood the services.
struct HostileCase {
  const char* name;
  const char* fields;
  const char* refusedKey;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.fields; }

class HostileDocumentTest : public ::testing::TestWithParam<HostileCase> {};

double uploaderInterval() {
  auto uploader = RunnerContext::shared().eventUploader;
  if (!uploader) return -1;
  auto events = std::dynamic_pointer_cast<MurroEventUploader>(uploader->lFEventUploader());
  return events ? events->uploadInterval() : -1;
}

bool recordedErrorContains(const std::string& text) {
  const auto errors = Tracer::errorManager().get();
  return std::any_of(errors.begin(), errors.end(),
                     [&](const MurroError& e) { return e.message.find(text) != std::string::npos; });
}

std::shared_ptr<IRepeatableAlarm> pullAlarm() {
  return std::dynamic_pointer_cast<ConfigurationController>(RunnerContext::shared().configController)->alarm();
}

}  // namespace

TEST_P(HostileDocumentTest, TheSdkKeepsPullingOnItsRhythmAndTakesTheRepair) {
  const HostileCase& c = GetParam();
  Fixture f(withConsole(std::string(R"("id": 66, "is_sdk_active": true, )") + c.fields));
  ASSERT_EQ(Tavlo::start(nullptr, false), 0);
  f.sandbox.drain();
  const auto afterStart = f.configRequests().size();
  ASSERT_EQ(afterStart, 1u);  // the device-info request, which brought the document

  // Half a day on the hostile document: it is held, with its absurd members
  // replaced by the defaults, and the pulls keep their two-hour rhythm.
  f.advanceDays(0.5);
  const Configuration held = ConfigurationManager::instance()->getConfiguration();
  EXPECT_EQ(held.id, 66);
  // (A member the document leaves out stays absent and means the default.)
  EXPECT_EQ(held.configurationPullInterval.value_or(7200), 7200);
  EXPECT_EQ(held.uploadInterval.value_or(14400), 14400);
  EXPECT_GE(f.configRequests().size() - afterStart, 5u);
  EXPECT_LE(f.configRequests().size() - afterStart, 6u);
  ASSERT_TRUE(pullAlarm());
  EXPECT_EQ(pullAlarm()->interval(), 7200);
  EXPECT_EQ(uploaderInterval(), 14400);
  EXPECT_TRUE(recordedErrorContains(std::string(c.refusedKey) + " = "));

  // The service repairs its document: the next pull applies it.
  f.services.setConfiguration(
      withConsole(R"("id": 67, "is_sdk_active": true, "configuration_pull_interval": 3600, "upload_interval": 7200)"));
  const auto beforeRepair = f.configRequests().size();
  f.advanceDays(0.5);
  EXPECT_EQ(ConfigurationManager::instance()->getConfiguration().id, 67);
  ASSERT_TRUE(pullAlarm());
  EXPECT_EQ(pullAlarm()->interval(), 3600);
  EXPECT_EQ(uploaderInterval(), 7200);
  // One more pull at the old rhythm brings the repair, then one every hour.
  const auto pulls = f.configRequests().size() - beforeRepair;
  EXPECT_GE(pulls, 10u);
  EXPECT_LE(pulls, 12u);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, HostileDocumentTest,
    ::testing::Values(HostileCase{"NegativePullInterval", R"("configuration_pull_interval": -1)",
                                  "configuration_pull_interval"},
                      HostileCase{"ZeroIntervals", R"("configuration_pull_interval": 0, "upload_interval": 0)",
                                  "configuration_pull_interval"},
                      HostileCase{"TinyIntervals", R"("configuration_pull_interval": 1e-6, "upload_interval": 1e-6)",
                                  "configuration_pull_interval"},
                      HostileCase{"HugeIntervals", R"("configuration_pull_interval": 1e308, "upload_interval": 1e308)",
                                  "configuration_pull_interval"},
                      HostileCase{"NegativeUploadIntervalAlone",
                                  R"("upload_interval": -14400, "look_back_days": 100000)", "upload_interval"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(ConfigurationDownloadTest, AnOversizedDocumentIsRefusedOnBothPathsAndTheHeldOneStays) {
  // Two megabytes, with console logging on so that every trace reaches the logs.
  const std::string oversized = withConsole(R"("id": 90, "notification_body": ")" + std::string(2 << 20, 'x') + "\"");
  Fixture f(oversized);
  const std::string configFile = f.sandbox.dir() + "/Library/tavlo_config.plist";

  // The device-info request: refused, nothing persisted, retried at the next start.
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(f.defaults()->stringForKey(keys::kInitialConfigDownloadStatus), "I");
  EXPECT_FALSE(std::filesystem::exists(configFile));
  EXPECT_TRUE(recordedErrorContains("refused a document of " + std::to_string(oversized.size()) + " bytes"));

  f.services.setConfiguration(withConsole(R"("id": 91, "is_sdk_active": true)"));
  Tavlo::start(nullptr, false);
  f.sandbox.drain();
  EXPECT_EQ(f.defaults()->stringForKey(keys::kInitialConfigDownloadStatus), "C");
  EXPECT_EQ(ConfigurationManager::instance()->getConfiguration().id, 91);

  // The configuration pull: refused, the held configuration stays, the pulls go on.
  f.services.setConfiguration(oversized);
  const auto before = f.configRequests().size();
  f.advanceDays(0.25);
  EXPECT_GE(f.configRequests().size() - before, 2u);
  EXPECT_LE(f.configRequests().size() - before, 3u);
  EXPECT_EQ(ConfigurationManager::instance()->getConfiguration().id, 91);
  EXPECT_LT(std::filesystem::file_size(configFile), 4096u);

  f.services.setConfiguration(withConsole(R"("id": 92, "is_sdk_active": true)"));
  f.advanceDays(2.0 / 24 + 0.001);
  EXPECT_EQ(ConfigurationManager::instance()->getConfiguration().id, 92);

  // Every refusal reached the file log only as an excerpt.
  f.sandbox.drain();
  const std::string logFile = f.sandbox.dir() + "/Documents/log.txt";
  ASSERT_TRUE(std::filesystem::exists(logFile));
  EXPECT_LT(std::filesystem::file_size(logFile), FileLogger::kMaxBytes);
  std::ifstream in(logFile);
  std::size_t longest = 0, excerpts = 0;
  for (std::string line; std::getline(in, line);) {
    longest = std::max(longest, line.size());
    if (line.find("bytes in all)") != std::string::npos) ++excerpts;
  }
  EXPECT_LT(longest, 1000u);
  EXPECT_GE(excerpts, 3u);  // the device-info refusal and the pulls
}
