/*
 * Exercises the process-wide configuration manager from several sides. It checks the built-in
 * default, reading and writing the binary property-list file under the test sandbox, and JSON
 * parsing. For parsing it covers where access keys come from and how each feature entry's settings
 * text is chosen, decoded and traced. It also covers the real-time survey questions answered from
 * the stored file, and how change listeners are registered and called. The fixture takes the
 * shared instance and records what listeners hear. Listeners made through the fixture are removed
 * in TearDown, because the instance outlives each test.
 */
#include "config/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/PropertyListHelper.h"
#include "platform/PlistCodec.h"
#include "sdk/RunnerContext.h"
#include "support/ConfigurationTestSupport.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

// Writes "name:id" to the shared log on each change, with -1 when the configuration has no id. The
// optional hook then runs inside the notification, so a test can change the registrations while a
// round is under way.
struct RecordingListener final : ConfigurationChangeListener {
  explicit RecordingListener(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
  void onConfigChange(const Configuration& config) override {
    log->push_back(name + ":" + std::to_string(config.id.value_or(-1)));
    if (then) then();
  }
  std::string name;
  std::vector<std::string>* log;
  std::function<void()> then;
};

// The sandbox provides the directory the file path is built from, and it holds the console lines
// that trace checks read.
struct ConfigurationManagerTest : ::testing::Test {
  TestSandbox sandbox;
  // This is the same instance for every test in the process, so listener counts are measured
  // against a base rather than zero.
  std::shared_ptr<ConfigurationManager> manager = ConfigurationManager::instance();

  std::string configPath() const { return sandbox.dir() + "/Library/tavlo_config.plist"; }
  // Keeps only the console lines traced by ConfigurationManager from the named function.
  std::vector<std::string> traces(const std::string& function) {
    return testing::tracesOf(sandbox.console().consoleLines(), "ConfigurationManager", function);
  }
  // Listeners made here are unregistered when the test ends, so none outlives
  // the log it writes to when cases share a process.
  std::shared_ptr<RecordingListener> listener(const std::string& name) {
    auto made = std::make_shared<RecordingListener>(name, &log);
    made_.push_back(made);
    return made;
  }
  void TearDown() override {
    for (const auto& l : made_) manager->removeFromConfigurationChangeCallBack(l);
  }
  std::vector<std::string> log;

  // A document that does not parse records a non-fatal failure and yields a default-constructed
  // Configuration, so the remaining checks still run.
  Configuration parsed(const std::string& json) {
    auto config = manager->parse(json);
    if (!config) ADD_FAILURE() << "does not parse: " << json;
    return config.value_or(Configuration{});
  }

 private:
  // Holds each listener made by listener() so TearDown can remove exactly those objects.
  std::vector<std::shared_ptr<ConfigurationChangeListener>> made_;
};

// A JSON string literal holding `text`, for settings documents inside a document.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Eight threads each record the pointer instance() gives them, and every pointer must equal the
// fixture's.
TEST_F(ConfigurationManagerTest, InstanceIsSharedForTheProcess) {
  // Every thread gets the one manager...
  std::vector<ConfigurationManager*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = ConfigurationManager::instance().get(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(m, manager.get());
  // ...so a listener registered through one reference hears a change
  // announced through another, on another thread...
  auto heard = listener("heard");
  ConfigurationManager::instance()->addToConfigurationChangeCallBack(heard);
  const Configuration pulled = parsed(R"({"id": 42})");
  // The change is announced from a thread other than the one that registered the listener.
  std::thread([&] { ConfigurationManager::instance()->notifyAllListeners(pulled); }).join();
  EXPECT_EQ(log, std::vector<std::string>{"heard:42"});
  // ...and the coordinator's component graph holds the same one.
  EXPECT_EQ(RunnerContext::shared().configManager.get(), manager.get());
}

// Pins every built-in value, so changing any default must also change this test.
TEST_F(ConfigurationManagerTest, DefaultConfigurationHoldsTheBuiltInValues) {
  const Configuration d = ConfigurationManager::defaultConfiguration();
  EXPECT_EQ(d.id, 0);
  EXPECT_EQ(d.notificationBody, "");
  EXPECT_EQ(d.isSdkActive, true);
  EXPECT_EQ(d.locationPullInterval, 120.0);
  EXPECT_EQ(d.configurationPullInterval, 7200.0);
  EXPECT_EQ(d.notificationInterval, 172800.0);
  EXPECT_EQ(d.uploadInterval, 14400.0);
  EXPECT_EQ(d.altimeterPullInterval, 0.0);
  EXPECT_EQ(d.wifiPullInterval, 0.0);
  EXPECT_EQ(d.deviceMotionPullInterval, 0.0);
  EXPECT_EQ(d.activityPullCount, 5000);
  EXPECT_EQ(d.pedometerPullCount, 0);
  EXPECT_EQ(d.notificationUrl, "");
  EXPECT_EQ(d.notificationRedirectHandler, "tavlo");
  EXPECT_EQ(d.collectDepartureData, true);
  EXPECT_EQ(d.skipNaCheck, false);
  EXPECT_EQ(d.lookBackDays, 12);
  EXPECT_EQ(d.security, (Security{"", ""}));
  EXPECT_EQ(d.aKey, "");
  EXPECT_EQ(d.sKey, "");
  EXPECT_EQ(d.errorUploading, ErrorUploadingConfig{});
  EXPECT_EQ(d.notificationSettings, NotificationConfigSettings{});
  // The default list holds one empty Feature entry, not an empty list.
  EXPECT_EQ(d.features, (std::vector<Feature>{Feature{"", 0, "", 0, ""}}));
  EXPECT_EQ(d.realTimeSurveys, (FeatureRTSConfigSettings{false, false, false}));
  EXPECT_EQ(d.testSurvey, (FeatureTestSurveyConfigSettings{false, 0}));
  EXPECT_EQ(d.multipleSurveys, FeatureMultipleSurveysConfigSettings{false});
  EXPECT_EQ(d.approximateLocations, FeatureApproximateLocationsConfigSettings{true});
  EXPECT_EQ(d.consoleLogging, FeatureConsoleLoggingConfigSettings{false});
}

// With no file in the sandbox, getConfiguration yields the built-in default.
TEST_F(ConfigurationManagerTest, WithoutAFileTheDefaultIsReturned) {
  const Configuration c = manager->getConfiguration();
  EXPECT_EQ(c, ConfigurationManager::defaultConfiguration());
  EXPECT_EQ(c.id, 0);
  EXPECT_EQ(c.uploadInterval, 14400.0);
}

// Round-trips a parsed typical document through the file and checks the on-disk format directly.
TEST_F(ConfigurationManagerTest, WrittenConfigurationIsReadBackFromARealBinaryFile) {
  const Configuration config = parsed(testing::typicalConfigurationJson());
  PropertyListHelper::write(config);

  EXPECT_EQ(PropertyListHelper::configurationPath(), configPath());
  std::ifstream in(configPath(), std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  // The first eight bytes are the binary property-list header, which rules out the XML form.
  EXPECT_EQ(head, "bplist00");
  EXPECT_EQ(manager->getConfiguration(), config);

  // An independent reader sees the member names as keys and nested containers.
  auto python = testing::runCommand(
      "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
      "print(d['id'], d['security']['aKey'], len(d['features']), d['realTimeSurveys']['realTimeSurveysEnabled'], "
      "'aKey' in d, 'a_key' in d)\" '" +
      configPath() + "'");
  ASSERT_EQ(python.status, 0) << python.output;
  // Expected output: id 42, the access key nested under security, five feature entries, the nested
  // survey flag, and the camel-case key present with the snake-case one absent.
  EXPECT_EQ(python.output, "42 AKIDEXAMPLE 5 True True False\n");
}

// Nothing is cached: each getConfiguration sees the latest write, and removing the file brings
// back the default.
TEST_F(ConfigurationManagerTest, EveryCallReadsTheFileAgain) {
  Configuration first;
  first.id = 1;
  PropertyListHelper::write(first);
  EXPECT_EQ(manager->getConfiguration(), first);

  Configuration second;
  second.id = 2;
  second.uploadInterval = 60;
  PropertyListHelper::write(second);
  EXPECT_EQ(manager->getConfiguration(), second);

  std::filesystem::remove(configPath());
  EXPECT_EQ(manager->getConfiguration(), ConfigurationManager::defaultConfiguration());
}

TEST_F(ConfigurationManagerTest, WriteCreatesAMissingLibraryDirectory) {
  // With the Library directory gone, write must recreate it before the file can be stored.
  std::filesystem::remove_all(sandbox.dir() + "/Library");
  Configuration config;
  config.id = 9;
  PropertyListHelper::write(config);
  EXPECT_EQ(manager->getConfiguration(), config);
}

// Five kinds of unreadable bytes must each yield the default, and none of them may add a console
// line.
TEST_F(ConfigurationManagerTest, UnreadableFilesFallBackToTheDefaultSilently) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Bytes wrongTypes = plist::encodeBinary(PlistDict{{"id", "forty-two"}});
  const Bytes notADictionary = plist::encodeBinary(PlistArray{std::int64_t{1}});
  const std::vector<Case> cases = {
      {"garbage", "this is not a property list"},
      {"truncated binary", "bplist00\xd1\x01\x02"},
      {"empty", ""},
      {"wrong member types", std::string(wrongTypes.begin(), wrongTypes.end())},
      {"array at the top", std::string(notADictionary.begin(), notADictionary.end())},
  };
  testing::enableConsoleTraces();
  const auto linesBefore = sandbox.console().consoleLines().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is made again for each case so that every write reaches the file.
    std::filesystem::create_directories(sandbox.dir() + "/Library");
    std::ofstream(configPath(), std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(manager->getConfiguration(), ConfigurationManager::defaultConfiguration());
  }
  // Traces are on, so an unchanged line count shows the fallback happened without tracing.
  EXPECT_EQ(sandbox.console().consoleLines().size(), linesBefore);
}

TEST_F(ConfigurationManagerTest, WriteFailureIsTraced) {
  testing::enableConsoleTraces();
  // A directory where the file should be: nothing can be renamed onto it.
  std::filesystem::create_directories(configPath());
  // The write itself does not fail the caller; the only sign is the trace that names the path.
  PropertyListHelper::write(Configuration{});
  EXPECT_EQ(testing::tracesOf(sandbox.console().consoleLines(), "PropertyListHelper", "write(_:)"),
            std::vector<std::string>{"Unable to write config list to " + configPath()});
}

// Access keys are read only from inside security, and both snake-case and camel-case names are
// accepted there. Top-level keys are ignored even when security is absent.
TEST_F(ConfigurationManagerTest, ParseTakesAccessKeysOnlyFromSecurity) {
  struct Case {
    const char* name;
    std::string json;
    std::string aKey;
    std::string sKey;
  };
  const std::vector<Case> cases = {
      {"security access key beats a different top-level one", R"({"a_key": "TOP", "security": {"a_key": "SEC"}})",
       "SEC", ""},
      {"both from security", R"({"security": {"aKey": "A", "s_key": "S"}, "s_key": "TOP"})", "A", "S"},
      {"no security: top-level keys dropped", R"({"aKey": "TOP", "sKey": "TOP"})", "", ""},
      {"empty security", R"({"security": {}})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Configuration config = parsed(c.json);
    EXPECT_EQ(config.aKey, c.aKey);
    EXPECT_EQ(config.sKey, c.sKey);
  }
}

// Feature entries fill the five settings members, while the raw list keeps all five entries.
TEST_F(ConfigurationManagerTest, ParseExpandsEveryFeatureOfTheTypicalDocument) {
  const Configuration c = parsed(testing::typicalConfigurationJson());
  EXPECT_EQ(c.aKey, "AKIDEXAMPLE");
  EXPECT_EQ(c.sKey, "c2VjcmV0");
  EXPECT_EQ(c.realTimeSurveys, (FeatureRTSConfigSettings{true, true, false}));
  EXPECT_EQ(c.testSurvey, (FeatureTestSurveyConfigSettings{true, 2}));
  EXPECT_EQ(c.multipleSurveys, FeatureMultipleSurveysConfigSettings{true});  // the override
  EXPECT_EQ(c.approximateLocations, FeatureApproximateLocationsConfigSettings{false});
  EXPECT_EQ(c.consoleLogging, FeatureConsoleLoggingConfigSettings{false});
  EXPECT_EQ(c.features->size(), 5u);
}

TEST_F(ConfigurationManagerTest, FeatureSettingsChoiceAndOrder) {
  // Feature settings travel as JSON text inside a string, so quoted wraps an object as a string
  // literal.
  const std::string allTrue = quoted(
      R"({"real_time_surveys_enabled": true, "download_surveys_enabled": true, "survey_notifications_enabled": true})");
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const Configuration&)> check;
  };
  const std::vector<Case> cases = {
      {"override replaces the default whole",
       R"({"features": [{"name": "real_time_surveys", "default_settings": )" + allTrue + R"(, "override_settings": )" +
           quoted(R"({"real_time_surveys_enabled": true})") + "}]}",
       [](const Configuration& c) {
         // The override carries only the first flag, so the default's other two flags do not
         // survive and stay unset.
         EXPECT_EQ(c.realTimeSurveys, (FeatureRTSConfigSettings{true, std::nullopt, std::nullopt}));
       }},
      {"empty settings text gives the fallback",
       R"({"features": [{"name": "approximate_locations", "default_settings": ""}]})",
       [](const Configuration& c) {
         EXPECT_EQ(c.approximateLocations, FeatureApproximateLocationsConfigSettings{true});
       }},
      {"no settings text at all gives the fallback",
       R"({"features": [{"name": "insert_test_surveys"}], "test_survey": {"enabled": true, "num_per_day": 9}})",
       [](const Configuration& c) {
         // The entry has no settings text, so the fallback {false, 0} replaces the test_survey
         // value {true, 9} carried directly.
         EXPECT_EQ(c.testSurvey, (FeatureTestSurveyConfigSettings{false, 0}));
       }},
      {"a broken override is not rescued by a good default",
       R"({"features": [{"name": "multiple_surveys", "default_settings": )" + quoted(R"({"enabled": true})") +
           R"(, "override_settings": "{"}]})",
       [](const Configuration& c) { EXPECT_EQ(c.multipleSurveys, FeatureMultipleSurveysConfigSettings{false}); }},
      {"a feature entry replaces a settings key carried directly",
       R"({"console_logging": {"enabled": false}, "features": [{"name": "console_logging", "default_settings": )" +
           quoted(R"({"enabled": true})") + "}]}",
       [](const Configuration& c) { EXPECT_EQ(c.consoleLogging, FeatureConsoleLoggingConfigSettings{true}); }},
      {"the later of two entries with one name wins",
       R"({"features": [{"name": "insert_test_surveys", "default_settings": )" +
           quoted(R"({"enabled": true, "num_per_day": 1})") +
           R"(}, {"name": "insert_test_surveys", "default_settings": )" +
           quoted(R"({"enabled": false, "num_per_day": 4})") + "}]}",
       [](const Configuration& c) {
         // The second entry, {false, 4}, overwrites the first entry's {true, 1}.
         EXPECT_EQ(c.testSurvey, (FeatureTestSurveyConfigSettings{false, 4}));
       }},
      {"entries without a name are skipped", R"({"features": [{"default_settings": "{}"}]})",
       [](const Configuration& c) {
         // The nameless entry sets nothing, so none of the five optional settings has a value.
         EXPECT_FALSE(c.realTimeSurveys || c.testSurvey || c.multipleSurveys || c.approximateLocations ||
                      c.consoleLogging);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(parsed(c.json));
  }
}

// Names must match exactly in case, so "Console_Logging" is unknown and the directly carried true
// stays.
TEST_F(ConfigurationManagerTest, UnknownFeatureNamesAreTracedAndComparedExactly) {
  testing::enableConsoleTraces();
  const Configuration c = parsed(R"({"console_logging": {"enabled": true}, "features": [
      {"name": "Console_Logging", "default_settings": "{\"enabled\": false}"},
      {"name": "teleportation"},
      {"default_settings": "{}"}]})");
  EXPECT_EQ(c.consoleLogging, FeatureConsoleLoggingConfigSettings{true});
  // Two traces come from the two named unknown entries; the nameless entry is skipped without a
  // trace.
  EXPECT_EQ(traces("parse(with:)"), (std::vector<std::string>{"No feature detected", "No feature detected"}));
}

// For each feature, the override is a JSON string rather than an object, and it is the one
// decoded. The result is that feature's fallback, followed by three trace lines.
TEST_F(ConfigurationManagerTest, UndecodableFeatureSettingsAreTracedWithTheirLabels) {
  struct Case {
    const char* feature;
    const char* function;
    const char* label;  // the labels' common start
    std::function<void(const Configuration&)> check;
  };
  const std::vector<Case> cases = {
      {"real_time_surveys", "extractRealTimeSurveysConfigSettings(feature:encoding:)", "RTS",
       [](const Configuration& c) { EXPECT_EQ(c.realTimeSurveys, FeatureRTSConfigSettings{}); }},
      {"insert_test_surveys", "extractTestSurveysConfigSettings(feature:encoding:)", "Test Survey",
       [](const Configuration& c) {
         // The fallbacks differ by feature: real-time surveys has all flags unset, while
         // approximate locations defaults to true.
         EXPECT_EQ(c.testSurvey, (FeatureTestSurveyConfigSettings{false, 0}));
       }},
      {"multiple_surveys", "extractMultipleSurveysConfigSettings(feature:encoding:)", "Multiple Surveys",
       [](const Configuration& c) { EXPECT_EQ(c.multipleSurveys, FeatureMultipleSurveysConfigSettings{false}); }},
      {"approximate_locations", "extractApproximateLocationsConfigSettings(feature:encoding:)", "Approximate Location",
       [](const Configuration& c) {
         EXPECT_EQ(c.approximateLocations, FeatureApproximateLocationsConfigSettings{true});
       }},
      {"console_logging", "extractConsoleLoggingConfigSettings(feature:encoding:)", "Console Logging",
       [](const Configuration& c) { EXPECT_EQ(c.consoleLogging, FeatureConsoleLoggingConfigSettings{false}); }},
  };
  testing::enableConsoleTraces();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feature);
    // Settings of the right shape but the wrong type, carried as the default,
    // and a JSON string instead of an object as the override that is used.
    const Configuration config =
        parsed(std::string(R"({"features": [{"name": ")") + c.feature +
               R"(", "default_settings": "{\"enabled\": 1}", "override_settings": "\"x\""}]})");
    c.check(config);
    const auto lines = traces(c.function);
    ASSERT_EQ(lines.size(), 3u);
    const std::string label = c.label;
    // An rfind at position 0 is a starts-with check on the error line.
    EXPECT_EQ(lines[0].rfind(label + " Decoding Error", 0), 0u) << lines[0];
    // Something must follow the label, namely the decoder's error detail.
    EXPECT_GT(lines[0].size(), (label + " Decoding Error").size());
    EXPECT_EQ(lines[1], label + R"( Default Settings - {"enabled": 1})");
    EXPECT_EQ(lines[2], label + R"( Override Settings - "x")");
  }
}

// A document that fails to decode makes parse return nothing and traces an error plus the raw
// text. It leaves the stored file with id 77 unchanged.
TEST_F(ConfigurationManagerTest, UndecodableDocumentIsTracedAndNotPersisted) {
  Configuration previous;
  previous.id = 77;
  PropertyListHelper::write(previous);
  testing::enableConsoleTraces();

  struct Case {
    const char* name;
    std::string json;
    std::string rawTrace;
  };
  const std::vector<Case> cases = {
      {"top-level array", R"([{"id": 1}])", R"([{"id": 1}])"},
      {"boolean as a string", R"({"is_sdk_active": "true"})", R"({"is_sdk_active": "true"})"},
      {"ill-formed UTF-8 is repaired for the trace", "{\"x\": \"\xFF\xC3\"}", "{\"x\": \"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = traces("parse(with:)").size();
    EXPECT_FALSE(manager->parse(c.json).has_value());
    const auto lines = traces("parse(with:)");
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before].rfind("Config Decoding Error ", 0), 0u) << lines[before];
    EXPECT_EQ(lines[before + 1], c.rawTrace);
    EXPECT_EQ(manager->getConfiguration(), previous);
  }
}

// Both static questions read the stored file, not a value passed in. Each answer also traces a
// line whose wording depends on whether flags are present.
TEST_F(ConfigurationManagerTest, RealTimeSurveyQuestionsReadTheHeldConfiguration) {
  struct Case {
    const char* name;
    std::optional<FeatureRTSConfigSettings> settings;
    bool enabled;
    const char* enabledTrace;
    bool notifications;
    const char* notificationsTrace;
  };
  const std::vector<Case> cases = {
      {"both set", FeatureRTSConfigSettings{true, false, false}, true, "real_time_surveys_enabled = true", false,
       "survey_notifications_enabled = false"},
      {"notifications only", FeatureRTSConfigSettings{false, std::nullopt, true}, false,
       "real_time_surveys_enabled = false", true, "survey_notifications_enabled = true"},
      {"absent settings fall back to the default's flags", std::nullopt, false, "real_time_surveys_enabled = false",
       false, "survey_notifications_enabled = false"},
      {"settings without flags", FeatureRTSConfigSettings{}, false, "No RTS Settings. RTS is disabled.", false,
       "No RTS Settings. Survey Notification is disabled."},
  };
  testing::enableConsoleTraces();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    config.realTimeSurveys = c.settings;
    PropertyListHelper::write(config);
    EXPECT_EQ(ConfigurationManager::isRTSEnabled(), c.enabled);
    // The notification answer reads the third flag, so {false, unset, true} answers true.
    EXPECT_EQ(ConfigurationManager::isRTSNotificationsEnabled(), c.notifications);
    EXPECT_EQ(traces("isRTSEnabled()").back(), c.enabledTrace);
    EXPECT_EQ(traces("isRTSNotificationsEnabled()").back(), c.notificationsTrace);
  }
}

// Adding a listener again moves it to the end rather than adding a copy. Null is ignored, and
// removing an unregistered listener changes nothing.
TEST_F(ConfigurationManagerTest, RegisteringTwiceKeepsOneEntryAtTheEnd) {
  auto a = listener("a");
  auto b = listener("b");
  const auto base = manager->getListenerCount();

  manager->addToConfigurationChangeCallBack(a);
  manager->addToConfigurationChangeCallBack(b);
  manager->addToConfigurationChangeCallBack(a);
  EXPECT_EQ(manager->getListenerCount(), base + 2);
  const auto group = manager->getListenerGroup();
  ASSERT_EQ(group.size(), base + 2);
  EXPECT_EQ(group[base], b);
  EXPECT_EQ(group[base + 1], a);

  manager->addToConfigurationChangeCallBack(nullptr);
  EXPECT_EQ(manager->getListenerCount(), base + 2);

  manager->removeFromConfigurationChangeCallBack(listener("stranger"));
  manager->removeFromConfigurationChangeCallBack(b);
  EXPECT_EQ(manager->getListenerCount(), base + 1);
  manager->removeFromConfigurationChangeCallBack(a);
  EXPECT_EQ(manager->getListenerCount(), base);
}

TEST_F(ConfigurationManagerTest, NotificationCallsListenersInRegistrationOrder) {
  auto a = listener("a");
  auto b = listener("b");
  manager->addToConfigurationChangeCallBack(b);
  manager->addToConfigurationChangeCallBack(a);
  Configuration config;
  config.id = 3;
  manager->notifyAllListeners(config);
  EXPECT_EQ(log, (std::vector<std::string>{"b:3", "a:3"}));
}

// During round 1, "once" removes itself and adds "late". "after" is still called in that round and
// "late" is not. In round 2, "once" is gone and "late" follows "after".
TEST_F(ConfigurationManagerTest, ListenersMayUnregisterAndRegisterDuringNotification) {
  auto once = listener("once");
  auto after = listener("after");
  auto late = listener("late");
  // The first listener leaves on its first notification and brings in another.
  once->then = [&] {
    manager->removeFromConfigurationChangeCallBack(once);
    manager->addToConfigurationChangeCallBack(late);
  };
  manager->addToConfigurationChangeCallBack(once);
  manager->addToConfigurationChangeCallBack(after);

  Configuration first;
  first.id = 1;
  manager->notifyAllListeners(first);
  EXPECT_EQ(log, (std::vector<std::string>{"once:1", "after:1"}));

  Configuration second;
  second.id = 2;
  manager->notifyAllListeners(second);
  EXPECT_EQ(log, (std::vector<std::string>{"once:1", "after:1", "after:2", "late:2"}));
}

}  // namespace
}  // namespace murro
