/*
 * Exercises the configuration model from text to value and back. convertFromSnakeCase maps
 * document keys to member names, and Configuration::decodeJson and each settings record's
 * decodeJson read JSON strictly, yielding either a value or a non-empty error that names the
 * offending member path. Unknown keys are skipped but still count towards the nesting limit.
 * getSurveyNotificationInterval is checked for the source it picks and for the trace it writes,
 * which is read back from the sandbox console. Equality treats the feature list as a set and
 * compares every other member, absent or present, and encodePlist and decodePlist carry a
 * Configuration through a property list and back.
 */
#include "config/Configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/ConfigurationTestSupport.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

// Every test traces (the notification interval does), and the tracer needs a platform.
struct ConfigurationTest : ::testing::Test {
  // One sandbox per test: gtest builds a fresh fixture before each test body and destroys it
  // afterwards, so console lines and platform state never leak between tests.
  TestSandbox sandbox;
};

// Worked through "URL_PATH": the key splits at inner underscores into URL and PATH, the first part
// is lower-cased to url and the next is capitalised to Path, giving urlPath. Underscores at either
// end are kept as they stand.
TEST_F(ConfigurationTest, KeyConversionFollowsTheSnakeCaseRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"is_sdk_active", "isSdkActive"},
      {"a_key", "aKey"},
      {"aKey", "aKey"},  // no inner underscore: unchanged
      {"id", "id"},
      {"URL_PATH", "urlPath"},  // first part lower-cased, the rest capitalised
      {"already_Camel_CASE", "alreadyCamelCase"},
      {"_private_key_", "_privateKey_"},  // outer underscores stay
      {"__a", "__a"},
      {"a__b", "aB"},  // an empty part adds nothing
      {"___", "___"},
      {"", ""},
  };
  // Streaming the key into the failure message shows which pair broke, since every case shares
  // this one assertion.
  for (const auto& [key, member] : cases) EXPECT_EQ(convertFromSnakeCase(key), member) << key;
}

// One decoding expectation. check runs on the decoded value only when decodes is true, so the
// refusal cases pass nullptr for it.
struct DecodeCase {
  const char* name;
  std::string json;
  bool decodes;
  std::function<void(const Configuration&)> check;
};

TEST_F(ConfigurationTest, DecodesDocumentsAndRejectsWrongTypes) {
  const std::vector<DecodeCase> cases = {
      {"empty object: every member absent", "{}", true,
       [](const Configuration& c) {
         // An empty document equals a default-constructed Configuration, yet the interval getter
         // still answers with its 172800-second fallback, because neither of its two sources is
         // present.
         EXPECT_EQ(c, Configuration{});
         EXPECT_FALSE(c.features.has_value());
         EXPECT_DOUBLE_EQ(c.getSurveyNotificationInterval(), 172800);
       }},
      {"camel-case key accepted as is", R"({"aKey": "camel"})", true,
       [](const Configuration& c) { EXPECT_EQ(c.aKey, "camel"); }},
      {"snake-case key converted", R"({"a_key": "snake"})", true,
       [](const Configuration& c) { EXPECT_EQ(c.aKey, "snake"); }},
      {"documented snake-case key wins over its camel twin", R"({"aKey": "camel", "a_key": "snake"})", true,
       [](const Configuration& c) { EXPECT_EQ(c.aKey, "snake"); }},
      {"unknown keys of any type ignored", R"({"brand_new": [1, {"x": null}], "UPLOAD": "x", "upload_interval": 60})",
       true,
       [](const Configuration& c) {
         // upload_interval sits beside unknown keys of several types and is still read, so
         // skipping the unknown ones does not stop the decode.
         EXPECT_EQ(c.uploadInterval, 60.0);
         EXPECT_EQ(c.id, std::nullopt);
       }},
      {"null means absent", R"({"id": null, "security": null, "features": null})", true,
       [](const Configuration& c) { EXPECT_EQ(c, Configuration{}); }},
      {"integer accepted for a double", R"({"location_pull_interval": 120})", true,
       [](const Configuration& c) { EXPECT_EQ(c.locationPullInterval, 120.0); }},
      {"integral number accepted for an integer", R"({"look_back_days": 12.0})", true,
       [](const Configuration& c) { EXPECT_EQ(c.lookBackDays, 12); }},
      {"nested records and feature entries", R"({"notification_settings": {"restricted_start_time_hour": 21},
         "features": [{"name": "x", "override_id": 3}, {}]})",
       true,
       [](const Configuration& c) {
         ASSERT_TRUE(c.notificationSettings);
         EXPECT_EQ(c.notificationSettings->restrictedStartTimeHour, 21);
         EXPECT_EQ(c.notificationSettings->restrictedEndTimeHour, std::nullopt);
         ASSERT_TRUE(c.features);
         ASSERT_EQ(c.features->size(), 2u);
         // Only name and override_id were given, so the other three members stay absent. The empty
         // object that follows in the list decodes to a default Feature rather than being refused.
         EXPECT_EQ((*c.features)[0], (Feature{"x", std::nullopt, std::nullopt, 3, std::nullopt}));
         EXPECT_EQ((*c.features)[1], Feature{});
       }},
      {"settings records carried directly", R"({"console_logging": {"enabled": true}})", true,
       [](const Configuration& c) { EXPECT_EQ(c.consoleLogging, FeatureConsoleLoggingConfigSettings{true}); }},
      {"boolean as a string", R"({"is_sdk_active": "true"})", false, nullptr},
      {"top-level array", R"([{"id": 1}])", false, nullptr},
      {"top-level number", "5", false, nullptr},
      {"top-level null", "null", false, nullptr},
      {"not JSON", R"({"id": 1)", false, nullptr},
      {"empty text", "", false, nullptr},
      {"ill-formed UTF-8 in a string", "{\"notification_body\": \"\xC3\x28\"}", false, nullptr},
      {"fraction for an integer", R"({"id": 1.5})", false, nullptr},
      {"integer beyond 64 bits", R"({"id": 9223372036854775808})", false, nullptr},
      {"number too large for a double", R"({"upload_interval": 1e999})", false, nullptr},
      {"string for a number", R"({"upload_interval": "60"})", false, nullptr},
      {"number for a string", R"({"notification_url": 5})", false, nullptr},
      {"NUL inside a string, which a property list would cut short",
       R"({"features": [{"name": "console_logging\u0000"}]})", false, nullptr},
      {"scalar for a record", R"({"security": "AKID"})", false, nullptr},
      {"object for the feature list", R"({"features": {"name": "x"}})", false, nullptr},
      {"null feature entry", R"({"features": [null]})", false, nullptr},
      {"wrong type deep inside a feature", R"({"features": [{"name": "x"}, {"override_id": "7"}]})", false, nullptr},
      {"wrong type in a nested record", R"({"error_uploading": {"interval": true}})", false, nullptr},
      {"nesting beyond the limit, even under an unknown key",
       R"({"unknown": )" + std::string(200, '[') + std::string(200, ']') + "}", false, nullptr},
  };
  // SCOPED_TRACE labels every failure inside check or the error branch with the case that caused
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = Configuration::decodeJson(c.json);
    // ASSERT ends the test when the outcome is wrong, so check is never called on a failed decode
    // and error is never read from a success. The streamed text shows the error of an unexpected
    // refusal.
    ASSERT_EQ(decoded.ok(), c.decodes) << (decoded.ok() ? std::string("decoded") : decoded.error());
    if (c.decodes) {
      c.check(decoded.value());
    } else {
      // Every refusal must carry a message, whatever made the document fail.
      EXPECT_FALSE(decoded.error().empty());
    }
  }
}

TEST_F(ConfigurationTest, TypeErrorNamesTheOffendingMember) {
  auto decoded = Configuration::decodeJson(R"({"features": [{}, {"default_settings": 5}]})");
  ASSERT_FALSE(decoded.ok());
  // The path joins the list index and the camel-case member name, so the message points at the
  // second entry's default_settings and not at the empty first entry.
  EXPECT_NE(decoded.error().find("features[1].defaultSettings"), std::string::npos) << decoded.error();
}

// Sixty nested arrays under an unknown key pass, while two hundred fail in the table above. The
// depth limit therefore lies between those counts and applies even to values the decoder discards.
TEST_F(ConfigurationTest, ModerateNestingUnderAnUnknownKeyIsAccepted) {
  auto decoded =
      Configuration::decodeJson(R"({"id": 3, "unknown": )" + std::string(60, '[') + std::string(60, ']') + "}");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value().id, 3);
}

TEST_F(ConfigurationTest, TypicalDocumentFillsEveryMember) {
  auto decoded = Configuration::decodeJson(testing::typicalConfigurationJson());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const Configuration& c = decoded.value();
  EXPECT_EQ(c.id, 42);
  EXPECT_EQ(c.notificationBody, "Tell us about your last visit");
  EXPECT_EQ(c.isSdkActive, true);
  EXPECT_EQ(c.locationPullInterval, 90.0);
  EXPECT_EQ(c.configurationPullInterval, 3600.0);
  EXPECT_EQ(c.notificationInterval, 86400.0);
  EXPECT_EQ(c.uploadInterval, 7200.0);
  EXPECT_EQ(c.altimeterPullInterval, 1.5);
  EXPECT_EQ(c.wifiPullInterval, 30.0);
  EXPECT_EQ(c.deviceMotionPullInterval, 0.25);
  EXPECT_EQ(c.activityPullCount, 4000);
  EXPECT_EQ(c.pedometerPullCount, 10);
  EXPECT_EQ(c.notificationUrl, "https://surveys.example.test/s");
  EXPECT_EQ(c.notificationRedirectHandler, "host");
  EXPECT_EQ(c.collectDepartureData, false);
  EXPECT_EQ(c.skipNaCheck, true);
  EXPECT_EQ(c.lookBackDays, 14);
  EXPECT_EQ(c.aKey, "IGNORED");  // plain decoding keeps it; the manager replaces it
  EXPECT_EQ(c.security, (Security{"AKIDEXAMPLE", "c2VjcmV0"}));
  EXPECT_EQ(c.errorUploading, (ErrorUploadingConfig{3600.0, "https://errors.example.test/v1/notices", "error"}));
  EXPECT_EQ(c.notificationSettings, (NotificationConfigSettings{22, 8, 24.0}));
  ASSERT_TRUE(c.features);
  EXPECT_EQ(c.features->size(), 5u);
  // Index 2 is the entry that carries an override. Its override settings stay a raw JSON string
  // and are not parsed.
  EXPECT_EQ((*c.features)[2].overrideId, 7);
  EXPECT_EQ((*c.features)[2].overrideSettings, R"({"enabled": true})");
  // Feature expansion is the manager's work, not the decoder's.
  EXPECT_FALSE(c.realTimeSurveys.has_value());
}

TEST_F(ConfigurationTest, SettingsDocumentsUseTheSameKeyConversion) {
  // Settings records follow the same rules as Configuration: snake-case and camel-case keys both
  // map to members, unknown keys such as extra are ignored, and a member that is not given stays
  // nullopt.
  auto rts = FeatureRTSConfigSettings::decodeJson(
      R"({"real_time_surveys_enabled": true, "surveyNotificationsEnabled": false, "extra": 1})");
  ASSERT_TRUE(rts.ok()) << rts.error();
  EXPECT_EQ(rts.value(), (FeatureRTSConfigSettings{true, std::nullopt, false}));

  auto test = FeatureTestSurveyConfigSettings::decodeJson(R"({"enabled": true, "num_per_day": 3})");
  ASSERT_TRUE(test.ok()) << test.error();
  EXPECT_EQ(test.value(), (FeatureTestSurveyConfigSettings{true, 3}));

  // Empty text, a string where a boolean belongs and a top-level array are each refused, just as
  // they are for the full configuration.
  EXPECT_FALSE(FeatureMultipleSurveysConfigSettings::decodeJson("").ok());
  EXPECT_FALSE(FeatureApproximateLocationsConfigSettings::decodeJson(R"({"enabled": "yes"})").ok());
  EXPECT_FALSE(FeatureConsoleLoggingConfigSettings::decodeJson("[]").ok());
}

TEST_F(ConfigurationTest, NotificationIntervalPrefersRefreshHoursThenStandAloneThenDefault) {
  testing::enableConsoleTraces();
  // Collects the trace lines this getter has written so far, filtered out of the whole console by
  // class and method name.
  auto traces = [&] {
    return testing::tracesOf(sandbox.console().consoleLines(), "Configuration", "getSurveyNotificationInterval()");
  };
  struct Case {
    const char* name;
    std::string json;
    double seconds;
    const char* trace;  // null: no trace expected
  };
  const std::vector<Case> cases = {
      {"refresh hours win",
       R"({"notification_interval": 600, "notification_settings": {"refresh_interval_hours": 0.5}})", 1800,
       "NotificationInterval is set by the notification_settings refresh_interval_hours"},
      {"settings without refresh hours", R"({"notification_interval": 600,
         "notification_settings": {"restricted_start_time_hour": 22}})",
       600, "NotificationInterval is set by the stand-alone notification_interval"},
      {"settings without refresh hours nor interval",
       R"({"notification_settings": {"restricted_start_time_hour": 22}})", 172800, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = Configuration::decodeJson(c.json);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // The console keeps lines from earlier cases, so each case compares the count before and after
    // its own call rather than an absolute count.
    const auto before = traces().size();
    // Refresh hours are converted to seconds: 0.5 hours times 3600 gives 1800, which beats the
    // stand-alone 600. Without refresh hours the 600 is used, and with neither source the 172800
    // fallback is returned.
    EXPECT_DOUBLE_EQ(decoded.value().getSurveyNotificationInterval(), c.seconds);
    const auto after = traces();
    if (c.trace) {
      // Each call that picks a source adds exactly one trace line; the fallback adds none.
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), c.trace);
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
}

// Features built here differ only by name and override id, so the equality cases can change one of
// them at a time.
Feature feature(const std::string& name, std::int64_t overrideId = 0) {
  return Feature{name, 1, R"({"enabled": true})", overrideId, std::nullopt};
}

TEST_F(ConfigurationTest, EqualityComparesFeaturesAsSets) {
  Configuration a;
  a.id = 5;
  a.security = Security{"k", "s"};
  a.features = std::vector<Feature>{feature("one"), feature("two"), feature("three")};

  Configuration reordered = a;
  reordered.features = std::vector<Feature>{feature("three"), feature("one"), feature("two")};
  EXPECT_EQ(a, reordered);

  Configuration repeated = a;
  repeated.features->push_back(feature("one"));
  // Appending a duplicate of an entry already present leaves the set of features unchanged, so the
  // two still compare equal.
  EXPECT_EQ(a, repeated);

  Configuration extra = a;
  extra.features->push_back(feature("four"));
  EXPECT_NE(a, extra);
  // Checked both ways: each side's entries must all appear in the other, and extra holds one that
  // a lacks.
  EXPECT_NE(extra, a);

  Configuration changedEntry = a;
  (*changedEntry.features)[0] = feature("one", 9);
  // Same name but a different override id: entries are compared on all their members, not on the
  // name alone.
  EXPECT_NE(a, changedEntry);

  Configuration emptyList;
  emptyList.features = std::vector<Feature>{};
  EXPECT_EQ(Configuration{}, emptyList);  // an absent list counts as empty

  Configuration nested = a;
  nested.security->sKey = std::nullopt;
  // Members inside nested records count too: clearing only security's sKey makes the two differ.
  EXPECT_NE(a, nested);

  Configuration presentButEmpty;
  presentButEmpty.errorUploading = ErrorUploadingConfig{};
  // Unlike the feature list, a record that is present but empty differs from one that is absent.
  EXPECT_NE(Configuration{}, presentButEmpty);

  Configuration settings = a;
  settings.approximateLocations = FeatureApproximateLocationsConfigSettings{false};
  EXPECT_NE(a, settings);
}

TEST_F(ConfigurationTest, PlistUsesMemberNamesAndOmitsAbsentMembers) {
  Configuration c;
  c.id = 7;
  c.uploadInterval = 60.5;
  c.isSdkActive = false;
  c.security = Security{"AK", std::nullopt};
  c.notificationSettings = NotificationConfigSettings{};
  c.features = std::vector<Feature>{Feature{"console_logging", std::nullopt, "{}", std::nullopt, std::nullopt}};
  c.testSurvey = FeatureTestSurveyConfigSettings{true, 2};

  const PlistDict expected{
      {"id", std::int64_t{7}},
      {"uploadInterval", 60.5},
      {"isSdkActive", false},
      {"security", PlistDict{{"aKey", "AK"}}},
      {"notificationSettings", PlistDict{}},
      {"features", PlistArray{PlistDict{{"name", "console_logging"}, {"defaultSettings", "{}"}}}},
      {"testSurvey", PlistDict{{"enabled", true}, {"numPerDay", std::int64_t{2}}}},
  };
  // Absent members leave no key at all. An empty record becomes an empty dictionary, security
  // keeps only its present aKey, 7 stays an integer while 60.5 stays a real, and nested records
  // and feature entries use camel-case member names too.
  EXPECT_EQ(c.encodePlist(), PlistValue(expected));
}

TEST_F(ConfigurationTest, PlistRoundTripKeepsEveryMember) {
  auto decoded = Configuration::decodeJson(testing::typicalConfigurationJson());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  Configuration full = decoded.value();
  // decodeJson never fills the settings records, so they are set by hand here to bring every
  // member into the round trip. consoleLogging holds a record whose only member is absent.
  full.realTimeSurveys = FeatureRTSConfigSettings{true, std::nullopt, false};
  full.testSurvey = FeatureTestSurveyConfigSettings{true, 3};
  full.multipleSurveys = FeatureMultipleSurveysConfigSettings{false};
  full.approximateLocations = FeatureApproximateLocationsConfigSettings{true};
  full.consoleLogging = FeatureConsoleLoggingConfigSettings{std::nullopt};

  auto back = Configuration::decodePlist(full.encodePlist());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), full);
  // Order of features survives too, though equality would not notice.
  EXPECT_EQ(back.value().features, full.features);
}

TEST_F(ConfigurationTest, PlistDecodingRefusesWrongTypes) {
  struct Case {
    const char* name;
    PlistValue value;
    bool decodes;
  };
  // Plist decoding is as strict as JSON: an integer may stand in for a double, but a real never
  // stands in for an integer, and NaN, a NUL byte and ill-formed UTF-8 are all refused. Unknown
  // keys are skipped, even when they hold binary data.
  const std::vector<Case> cases = {
      {"unknown keys ignored", PlistDict{{"somethingElse", Bytes{1, 2}}, {"id", std::int64_t{3}}}, true},
      {"integer accepted for a double", PlistDict{{"uploadInterval", std::int64_t{60}}}, true},
      {"top level is an array", PlistArray{}, false},
      {"top level is a string", "id", false},
      {"string for an integer", PlistDict{{"id", "7"}}, false},
      {"real for an integer", PlistDict{{"id", 7.0}}, false},
      {"integer for a boolean", PlistDict{{"isSdkActive", std::int64_t{1}}}, false},
      {"date for a double", PlistDict{{"uploadInterval", dateFromUnixSeconds(0)}}, false},
      {"not-a-number interval", PlistDict{{"uploadInterval", std::numeric_limits<double>::quiet_NaN()}}, false},
      {"string for a record", PlistDict{{"security", "AK"}}, false},
      {"NUL inside a string", PlistDict{{"notificationBody", std::string("a\0b", 3)}}, false},
      {"ill-formed UTF-8 in a feature name",
       PlistDict{{"features", PlistArray{PlistDict{{"name",
                                                    "sur\xF6"
                                                    "eys"}}}}},
       false},
      {"well-formed UTF-8 kept", PlistDict{{"notificationBody", "Gr\xC3\xBC\xC3\x9F Gott \xF0\x9F\x91\x8B"}}, true},
      {"dictionary for the feature list", PlistDict{{"features", PlistDict{}}}, false},
      {"string as a feature entry", PlistDict{{"features", PlistArray{"console_logging"}}}, false},
      {"wrong type inside a feature", PlistDict{{"features", PlistArray{PlistDict{{"overrideId", "1"}}}}}, false},
      {"wrong type inside settings", PlistDict{{"realTimeSurveys", PlistDict{{"realTimeSurveysEnabled", "no"}}}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = Configuration::decodePlist(c.value);
    EXPECT_EQ(decoded.ok(), c.decodes);
  }
  // Beyond being accepted, the integer 60 must come out as the double 60.0.
  auto integral = Configuration::decodePlist(PlistDict{{"uploadInterval", std::int64_t{60}}});
  ASSERT_TRUE(integral.ok());
  EXPECT_EQ(integral.value().uploadInterval, 60.0);
}

}  // namespace
}  // namespace murro
