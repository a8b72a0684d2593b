// What one downloaded document may do to the held configuration: numbers
// out of their range are refused member by member, documents and texts over
// the size limits are refused whole, and what the service sent reaches the
// logs only as a short excerpt. Everything goes through the manager's parse,
// the path both the configuration pull and the device-info request take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/LogExcerpt.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "support/ConfigurationTestSupport.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

// One ranged member: where it sits in a document and how to read it back.
struct RangedMember {
  std::string key;  // dotted path in the document, as refusals name it
  bool integer;
  std::function<std::optional<double>(const Configuration&)> read;
};

template <class T>
std::optional<double> asDouble(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

// {"a": {"b": literal}} for "a.b"; the records the nested members live in
// get the members they need to mean something.
std::string documentWith(const std::string& key, const std::string& literal, std::int64_t id) {
  const auto dot = key.find('.');
  std::string member;
  if (dot == std::string::npos) {
    member = "\"" + key + "\": " + literal;
  } else {
    member = "\"" + key.substr(0, dot) + "\": {\"" + key.substr(dot + 1) + "\": " + literal + "}";
  }
  return "{\"id\": " + std::to_string(id) + ", \"is_sdk_active\": true, " + member + "}";
}

struct ConfigurationLimitsTest : ::testing::Test {
  TestSandbox sandbox;
  std::shared_ptr<ConfigurationManager> manager = ConfigurationManager::instance();

  std::string configPath() const { return sandbox.dir() + "/Library/tavlo_config.plist"; }
  std::vector<MurroError> errors() { return Tracer::errorManager().get(); }
  std::vector<std::string> parseTraces() {
    return testing::tracesOf(sandbox.console().consoleLines(), "ConfigurationManager", "parse(with:)");
  }
  // Held as a pull would leave it: parsed from a document, then persisted.
  Configuration hold(const std::string& json) {
    auto config = manager->parse(json);
    if (!config) ADD_FAILURE() << "does not parse: " << json;
    PropertyListHelper::write(config.value_or(Configuration{}));
    return config.value_or(Configuration{});
  }
};

const std::vector<RangedMember>& rangedMembers() {
  static const std::vector<RangedMember> members = {
      {"location_pull_interval", false, [](const Configuration& c) { return c.locationPullInterval; }},
      {"configuration_pull_interval", false, [](const Configuration& c) { return c.configurationPullInterval; }},
      {"notification_interval", false, [](const Configuration& c) { return c.notificationInterval; }},
      {"upload_interval", false, [](const Configuration& c) { return c.uploadInterval; }},
      {"altimeter_pull_interval", false, [](const Configuration& c) { return c.altimeterPullInterval; }},
      {"wifi_pull_interval", false, [](const Configuration& c) { return c.wifiPullInterval; }},
      {"device_motion_pull_interval", false, [](const Configuration& c) { return c.deviceMotionPullInterval; }},
      {"activity_pull_count", true, [](const Configuration& c) { return asDouble(c.activityPullCount); }},
      {"pedometer_pull_count", true, [](const Configuration& c) { return asDouble(c.pedometerPullCount); }},
      {"look_back_days", true, [](const Configuration& c) { return asDouble(c.lookBackDays); }},
      {"error_uploading.interval", false,
       [](const Configuration& c) { return c.errorUploading ? c.errorUploading->interval : std::nullopt; }},
      {"notification_settings.restricted_start_time_hour", true,
       [](const Configuration& c) {
         return c.notificationSettings ? asDouble(c.notificationSettings->restrictedStartTimeHour) : std::nullopt;
       }},
      {"notification_settings.restricted_end_time_hour", true,
       [](const Configuration& c) {
         return c.notificationSettings ? asDouble(c.notificationSettings->restrictedEndTimeHour) : std::nullopt;
       }},
      {"notification_settings.refresh_interval_hours", false,
       [](const Configuration& c) {
         return c.notificationSettings ? c.notificationSettings->refreshIntervalHours : std::nullopt;
       }},
      {"test_survey.num_per_day", true,
       [](const Configuration& c) { return c.testSurvey ? asDouble(c.testSurvey->numPerDay) : std::nullopt; }},
  };
  return members;
}

const RangedMember& member(const std::string& key) {
  for (const auto& m : rangedMembers())
    if (m.key == key) return m;
  throw std::logic_error("no ranged member " + key);
}

struct Refusal {
  std::string literal;  // as the document writes it
  std::string shown;    // as the refusal quotes it
};

struct RangeCase {
  std::string key;
  std::string previous;               // a sane value held before the document arrives
  std::vector<std::string> accepted;  // taken as they are, the bounds among them
  std::vector<Refusal> refused;       // refused for this member alone
  std::string range;                  // how the refusal states the accepted range
};

// Negative, zero, tiny and huge values for every ranged member. Zero and
// negative values stay accepted where they mean "off": for the sensor pull
// settings only the sign counts.
std::vector<RangeCase> rangeCases() {
  const Refusal negative{"-1", "-1"}, zero{"0", "0"}, tiny{"1e-6", "1e-06"}, huge{"1e308", "1e+308"},
      hugeNegative{"-1e308", "-1e+308"};
  return {
      {"configuration_pull_interval",
       "3600",
       {"60", "7200", "2592000"},
       {negative, zero, tiny, {"59.5", "59.5"}, {"2592001", "2592001"}, huge, hugeNegative},
       "60 to 2592000 seconds"},
      {"upload_interval",
       "7200",
       {"60", "14400", "2592000"},
       {negative, zero, tiny, {"30", "30"}, {"3e6", "3000000"}, huge},
       "60 to 2592000 seconds"},
      {"notification_interval",
       "86400",
       {"0", "900", "172800", "2592000"},
       {negative, tiny, {"600", "600"}, huge},
       "0 (off) or 900 to 2592000 seconds"},
      {"location_pull_interval",
       "90",
       {"1", "120", "3600", "0", "-5"},
       {tiny, {"0.5", "0.5"}, {"3601", "3601"}, huge},
       "0 or less (off), or 1 to 3600 seconds"},
      {"wifi_pull_interval",
       "30",
       {"10", "30", "86400", "0", "-1"},
       {tiny, {"5", "5"}, {"86401", "86401"}, huge},
       "0 or less (off), or 10 to 86400 seconds"},
      {"altimeter_pull_interval",
       "1.5",
       {"1e-6", "1.5", "2592000", "0", "-1", "-1e308"},
       {{"2592001", "2592001"}, huge},
       "at most 2592000 (0 or less: off)"},
      {"device_motion_pull_interval",
       "0.25",
       {"1e-6", "0.25", "0", "-3"},
       {{"1e7", "10000000"}, huge},
       "at most 2592000 (0 or less: off)"},
      {"activity_pull_count",
       "4000",
       {"1", "5000", "100000", "0", "-1"},
       {{"100001", "100001"}, {"9007199254740993", "9007199254740993"}},
       "0 or less (off), or 1 to 100000"},
      {"pedometer_pull_count",
       "10",
       {"1", "1000000", "0", "-7"},
       {{"1000001", "1000001"}, {"9223372036854775807", "9223372036854775807"}},
       "0 or less (off), or 1 to 1000000"},
      {"look_back_days",
       "14",
       {"1", "12", "365", "0", "-1", "-9223372036854775807"},
       {{"366", "366"}, {"100000000000", "100000000000"}},
       "0 or less (no pruning), or 1 to 365 days"},
      {"error_uploading.interval",
       "3600",
       {"0", "60", "86400", "2592000"},
       {negative, tiny, {"59", "59"}, huge},
       "0 (off) or 60 to 2592000 seconds"},
      {"notification_settings.restricted_start_time_hour",
       "22",
       {"0", "23", "-1", "24"},
       {{"-2", "-2"}, {"25", "25"}, {"4294967305", "4294967305"}},
       "-1 to 24"},
      {"notification_settings.restricted_end_time_hour",
       "8",
       {"0", "23", "-1", "24"},
       {{"-2", "-2"}, {"25", "25"}, {"-4294967295", "-4294967295"}},
       "-1 to 24"},
      {"notification_settings.refresh_interval_hours",
       "24",
       {"0", "0.25", "0.5", "720"},
       {negative, tiny, {"0.2", "0.2"}, {"721", "721"}, huge},
       "0 (off) or 0.25 to 720 hours"},
      {"test_survey.num_per_day", "2", {"0", "10", "1000"}, {negative, {"1001", "1001"}}, "0 to 1000"},
  };
}

TEST_F(ConfigurationLimitsTest, ValuesInRangeAreTakenAsTheyAre) {
  for (const auto& c : rangeCases()) {
    const auto& m = member(c.key);
    for (const auto& literal : c.accepted) {
      SCOPED_TRACE(c.key + " = " + literal);
      const auto errorsBefore = errors().size();
      auto config = manager->parse(documentWith(c.key, literal, 5));
      ASSERT_TRUE(config);
      EXPECT_EQ(m.read(*config), std::stod(literal));
      EXPECT_EQ(errors().size(), errorsBefore);
    }
  }
}

TEST_F(ConfigurationLimitsTest, AValueOutOfRangeKeepsTheHeldValueAndTheRestOfTheDocumentApplies) {
  for (const auto& c : rangeCases()) {
    const auto& m = member(c.key);
    for (const auto& refusal : c.refused) {
      SCOPED_TRACE(c.key + " = " + refusal.literal);
      std::filesystem::remove(configPath());
      const Configuration previous = hold(documentWith(c.key, c.previous, 4));
      ASSERT_EQ(m.read(previous), std::stod(c.previous));

      auto config = manager->parse(documentWith(c.key, refusal.literal, 5));
      ASSERT_TRUE(config);
      EXPECT_EQ(config->id, 5);  // the rest of the document applies
      EXPECT_EQ(m.read(*config), std::stod(c.previous));

      // A recorded error names the member, the value and the range.
      const auto stored = errors();
      ASSERT_FALSE(stored.empty());
      EXPECT_EQ(stored.back().message, "Refused configuration values out of range: " + c.key + " = " + refusal.shown +
                                           " (accepted: " + c.range + "; kept: " + c.previous + ")");
      EXPECT_EQ(stored.back().method, "parse(with:)");
    }
  }
}

TEST_F(ConfigurationLimitsTest, WithNothingHeldARefusedMemberTakesTheBuiltInDefault) {
  // Members with a default value take it; members whose default is absent stay absent.
  auto config = manager->parse(
      R"({"configuration_pull_interval": -1, "upload_interval": 1e308, "look_back_days": 366,
          "error_uploading": {"interval": -60, "url": "https://errors.example.test", "level": "error"},
          "notification_settings": {"refresh_interval_hours": 1e-6, "restricted_start_time_hour": 22}})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->configurationPullInterval, 7200);
  EXPECT_EQ(config->uploadInterval, 14400);
  EXPECT_EQ(config->lookBackDays, 12);
  ASSERT_TRUE(config->errorUploading);
  EXPECT_EQ(config->errorUploading->interval, std::nullopt);
  EXPECT_EQ(config->errorUploading->url, "https://errors.example.test");
  ASSERT_TRUE(config->notificationSettings);
  EXPECT_EQ(config->notificationSettings->refreshIntervalHours, std::nullopt);
  EXPECT_EQ(config->notificationSettings->restrictedStartTimeHour, 22);
  // One recorded error for the document, naming each refused member in order.
  const auto stored = errors();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].message,
            "Refused configuration values out of range: "
            "configuration_pull_interval = -1 (accepted: 60 to 2592000 seconds; kept: 7200); "
            "upload_interval = 1e+308 (accepted: 60 to 2592000 seconds; kept: 14400); "
            "look_back_days = 366 (accepted: 0 or less (no pruning), or 1 to 365 days; kept: 12); "
            "error_uploading.interval = -60 (accepted: 0 (off) or 60 to 2592000 seconds; kept: nothing); "
            "notification_settings.refresh_interval_hours = 1e-06 (accepted: 0 (off) or 0.25 to 720 hours; "
            "kept: nothing)");
}

TEST_F(ConfigurationLimitsTest, ATestSurveyLimitDeliveredAsAFeatureIsCheckedToo) {
  hold(
      R"({"id": 1, "features": [{"name": "insert_test_surveys", "default_settings": "{\"enabled\": true, \"num_per_day\": 3}"}]})");
  auto config = manager->parse(
      R"({"id": 2, "features": [{"name": "insert_test_surveys", "default_settings": "{\"enabled\": true, \"num_per_day\": -5}"}]})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->testSurvey, (FeatureTestSurveyConfigSettings{true, 3}));
}

// Values that are no number of the member's type fail the decode as a whole,
// as any wrong type does: nothing of the document applies.
TEST_F(ConfigurationLimitsTest, ValuesThatAreNoNumberRefuseTheWholeDocument) {
  const std::vector<std::string> everywhere = {"1e400", "-1e400", R"("60")", "true", "{}", "[60]"};
  const std::vector<std::string> integersOnly = {"1.5", "9223372036854775808"};
  for (const auto& c : rangeCases()) {
    // (Inside a feature's settings text a wrong type gives that feature its
    // fallback settings instead; carried directly it fails the document.)
    std::filesystem::remove(configPath());
    const Configuration previous = hold(documentWith(c.key, c.previous, 4));
    std::vector<std::string> literals = everywhere;
    if (member(c.key).integer) literals.insert(literals.end(), integersOnly.begin(), integersOnly.end());
    for (const auto& literal : literals) {
      SCOPED_TRACE(c.key + " = " + literal);
      EXPECT_FALSE(manager->parse(documentWith(c.key, literal, 5)));
      EXPECT_EQ(manager->getConfiguration(), previous);
    }
  }
}

TEST_F(ConfigurationLimitsTest, PersistedValuesOutOfRangeReadAsTheDefaultWithoutAWord) {
  // What a version without the ranges may have written.
  Configuration legacy;
  legacy.id = 9;
  legacy.configurationPullInterval = -1;
  legacy.uploadInterval = 1e308;
  legacy.locationPullInterval = 1e-6;
  legacy.wifiPullInterval = -1;  // off: in range
  legacy.lookBackDays = 400;
  legacy.notificationSettings = NotificationConfigSettings{22, 99, 24};
  PropertyListHelper::write(legacy);
  testing::enableConsoleTraces();
  const auto linesBefore = sandbox.console().consoleLines().size();

  const Configuration read = manager->getConfiguration();
  EXPECT_EQ(read.id, 9);
  EXPECT_EQ(read.configurationPullInterval, 7200);
  EXPECT_EQ(read.uploadInterval, 14400);
  EXPECT_EQ(read.locationPullInterval, 120);
  EXPECT_EQ(read.wifiPullInterval, -1);
  EXPECT_EQ(read.lookBackDays, 12);
  EXPECT_EQ(read.notificationSettings, (NotificationConfigSettings{22, std::nullopt, 24}));
  EXPECT_EQ(ConfigurationManager::readPersistedConfiguration(), read);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(sandbox.console().consoleLines().size(), linesBefore);
}

TEST_F(ConfigurationLimitsTest, TheTypicalDocumentPassesUnchanged) {
  auto decoded = Configuration::decodeJson(testing::typicalConfigurationJson());
  ASSERT_TRUE(decoded.ok());
  Configuration limited = decoded.value();
  EXPECT_TRUE(keepWithinLimits(limited, Configuration{}, ConfigurationManager::defaultConfiguration()).empty());
  EXPECT_EQ(limited, decoded.value());
  Configuration defaults = ConfigurationManager::defaultConfiguration();
  EXPECT_TRUE(keepWithinLimits(defaults, Configuration{}, Configuration{}).empty());
}

// ---------------------------------------------------------------- sizes

// A document of exactly `size` bytes: `fields` padded under an unknown key.
std::string documentOfSize(std::size_t size, const std::string& fields = R"("id": 5)") {
  const std::string head = "{" + fields + R"(, "padding": ")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

std::string featuresDocument(std::size_t count) {
  std::string json = R"({"id": 5, "features": [)";
  for (std::size_t i = 0; i < count; ++i) json += std::string(i ? "," : "") + R"({"name": "f"})";
  return json + "]}";
}

TEST_F(ConfigurationLimitsTest, DocumentsAndTextsOverTheSizeLimitsAreRefusedWhole) {
  struct Case {
    const char* name;
    std::string json;
    bool accepted;
  };
  const std::string twoByteChar = "\xC3\xA9";  // counts two bytes towards the text limit
  const std::vector<Case> cases = {
      {"document of exactly 1 MiB", documentOfSize(kMaxConfigurationDocumentBytes), true},
      {"document one byte over 1 MiB", documentOfSize(kMaxConfigurationDocumentBytes + 1), false},
      {"50 MB document", documentOfSize(50'000'000), false},
      {"text of exactly 64 KiB", R"({"id": 5, "notification_body": ")" + std::string(65536, 'b') + "\"}", true},
      {"text one byte over 64 KiB", R"({"id": 5, "notification_body": ")" + std::string(65537, 'b') + "\"}", false},
      {"text over 64 KiB counted in UTF-8 bytes",
       R"({"id": 5, "notification_url": ")" +
           [&] {
             std::string s;
             for (int i = 0; i < 32769; ++i) s += twoByteChar;
             return s;
           }() +
           "\"}",
       false},
      {"feature settings text over 64 KiB",
       R"({"id": 5, "features": [{"name": "console_logging", "default_settings": "{\"enabled\": true, \"x\": \")" +
           std::string(70000, 'x') + R"(\"}"}]})",
       false},
      {"secret over 64 KiB", R"({"id": 5, "security": {"s_key": ")" + std::string(65537, 's') + "\"}}", false},
      {"256 features", featuresDocument(256), true},
      {"257 features", featuresDocument(257), false},
  };
  const Configuration previous = hold(R"({"id": 4, "upload_interval": 7200})");
  testing::enableConsoleTraces();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = manager->parse(c.json);
    EXPECT_EQ(config.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(config->id, 5);
    } else {
      EXPECT_EQ(manager->getConfiguration(), previous);
    }
    // Whatever the document, no trace line quotes much of it.
    for (const auto& line : parseTraces()) EXPECT_LE(line.size(), 1000u) << line.substr(0, 100);
  }
}

TEST_F(ConfigurationLimitsTest, AnOversizedDocumentIsARecordedErrorAndOnlyItsStartIsTraced) {
  testing::enableConsoleTraces();
  // The secret's value starts inside the excerpt and runs past its end.
  const std::string secret = std::string(300, 'S');
  const std::string json = documentOfSize(2 * 1024 * 1024, R"("id": 5, "security": {"s_key": ")" + secret + R"("})");
  EXPECT_FALSE(manager->parse(json));

  const auto stored = errors();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].message,
            "Config Decoding Error: refused a document of 2097152 bytes, more than the 1048576 accepted");
  EXPECT_TRUE(
      sandbox.console().consoleContains("!!!ERROR LOGGING!!!: ConfigurationManager.parse(with:):" + stored[0].message));
  const auto lines = parseTraces();
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = R"({"id": 5, "security": {"s_key": "<redacted>"}, "padding": ")";
  EXPECT_EQ(lines[0], head + std::string(kLogExcerptBytes - head.size(), 'p') + "... (2097152 bytes in all)");
  EXPECT_EQ(lines[0].find("SSS"), std::string::npos);
}

TEST_F(ConfigurationLimitsTest, ADecodingErrorQuotesOnlyAnExcerptOfTheDocument) {
  testing::enableConsoleTraces();
  // Unterminated: the parser's error quotes the token it was reading.
  const std::string head = R"({"id": 5, "notification_body": ")";
  const std::string json = head + std::string(900000, 'n');
  EXPECT_FALSE(manager->parse(json));
  const auto lines = parseTraces();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Config Decoding Error dataCorrupted", 0), 0u) << lines[0].substr(0, 200);
  EXPECT_LE(lines[0].size(), 600u);
  EXPECT_EQ(lines[1], head + std::string(kLogExcerptBytes - head.size(), 'n') + "... (900032 bytes in all)");
}

TEST_F(ConfigurationLimitsTest, PropertyListsFromTheWriterAreHeldToTheSameLimits) {
  // A text over the limit, written by the real writer, does not decode back.
  Configuration longText;
  longText.id = 3;
  longText.notificationBody = std::string(kMaxConfigurationTextBytes + 1, 'b');
  EXPECT_FALSE(Configuration::decodePlist(longText.encodePlist()).ok());
  longText.notificationBody->pop_back();
  EXPECT_TRUE(Configuration::decodePlist(longText.encodePlist()).ok());

  Configuration manyFeatures;
  manyFeatures.features = std::vector<Feature>(kMaxConfigurationFeatures + 1, Feature{"f", 1, "", 0, ""});
  EXPECT_FALSE(Configuration::decodePlist(manyFeatures.encodePlist()).ok());

  // A file no accepted document could give (80 settings texts of 64 KiB,
  // each within the limits) is not read at all: the default stands in.
  Configuration huge;
  huge.id = 8;
  huge.features.emplace();
  for (int i = 0; i < 80; ++i) {
    // Distinct texts: the binary format stores equal strings once.
    std::string text(kMaxConfigurationTextBytes, 'd');
    text.replace(0, std::to_string(i).size(), std::to_string(i));
    huge.features->push_back(Feature{"f", i, text, 0, ""});
  }
  ASSERT_TRUE(Configuration::decodePlist(huge.encodePlist()).ok());
  PropertyListHelper::write(huge);
  ASSERT_GT(std::filesystem::file_size(configPath()), kMaxPersistedConfigurationBytes);
  EXPECT_EQ(manager->getConfiguration(), ConfigurationManager::defaultConfiguration());
}

}  // namespace
}  // namespace murro
