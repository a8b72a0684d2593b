#pragma once
// The remotely downloaded document that steers the SDK. Every member is
// optional: a document may leave anything out, and consumers fall back member
// by member to ConfigurationManager::defaultConfiguration().
//
// The same value travels in two forms: the JSON served by the configuration
// endpoint (snake-case keys, converted on decoding) and the property list kept
// in the Library directory (member names as keys, no conversion).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/Result.h"

namespace murro {

struct Security {
  std::optional<std::string> aKey;
  std::optional<std::string> sKey;
  bool operator==(const Security&) const = default;
};

struct ErrorUploadingConfig {
  std::optional<double> interval;  // seconds
  std::optional<std::string> url;
  std::optional<std::string> level;
  bool operator==(const ErrorUploadingConfig&) const = default;
};

struct NotificationConfigSettings {
  std::optional<std::int64_t> restrictedStartTimeHour;
  std::optional<std::int64_t> restrictedEndTimeHour;
  std::optional<double> refreshIntervalHours;
  bool operator==(const NotificationConfigSettings&) const = default;
};

// One named feature switch. Its settings are JSON documents carried as text;
// which settings record they hold depends on `name`.
struct Feature {
  std::optional<std::string> name;
  std::optional<std::int64_t> defaultSettingsVersion;
  std::optional<std::string> defaultSettings;
  std::optional<std::int64_t> overrideId;
  std::optional<std::string> overrideSettings;
  // Ordered so that feature lists can be compared as sets.
  auto operator<=>(const Feature&) const = default;
};

struct FeatureRTSConfigSettings {
  std::optional<bool> realTimeSurveysEnabled;
  std::optional<bool> downloadSurveysEnabled;
  std::optional<bool> surveyNotificationsEnabled;
  bool operator==(const FeatureRTSConfigSettings&) const = default;
  static Result<FeatureRTSConfigSettings> decodeJson(std::string_view text);
};

struct FeatureTestSurveyConfigSettings {
  std::optional<bool> enabled;
  std::optional<std::int64_t> numPerDay;
  bool operator==(const FeatureTestSurveyConfigSettings&) const = default;
  static Result<FeatureTestSurveyConfigSettings> decodeJson(std::string_view text);
};

struct FeatureMultipleSurveysConfigSettings {
  std::optional<bool> enabled;
  bool operator==(const FeatureMultipleSurveysConfigSettings&) const = default;
  static Result<FeatureMultipleSurveysConfigSettings> decodeJson(std::string_view text);
};

struct FeatureApproximateLocationsConfigSettings {
  std::optional<bool> enabled;
  bool operator==(const FeatureApproximateLocationsConfigSettings&) const = default;
  static Result<FeatureApproximateLocationsConfigSettings> decodeJson(std::string_view text);
};

struct FeatureConsoleLoggingConfigSettings {
  std::optional<bool> enabled;
  bool operator==(const FeatureConsoleLoggingConfigSettings&) const = default;
  static Result<FeatureConsoleLoggingConfigSettings> decodeJson(std::string_view text);
};

// Member name for a JSON key: leading and trailing underscores are kept; a key
// with no underscore between other characters is kept as it is ("aKey");
// otherwise the parts between underscores are joined, the first lower-cased and
// every further one capitalised ("is_sdk_active" -> "isSdkActive").
std::string convertFromSnakeCase(std::string_view key);

// Deepest JSON nesting accepted; no valid document comes near it, and a
// hostile one must not make the parser or the decoder dig without bound.
inline constexpr int kMaxConfigurationJsonDepth = 64;

// Survey notification interval, in seconds, when a configuration sets none.
inline constexpr double kDefaultNotificationInterval = 172800;

struct Configuration {
  std::optional<std::int64_t> id;  // 0 marks the built-in default
  std::optional<std::string> notificationBody;
  std::optional<bool> isSdkActive;
  std::optional<double> locationPullInterval;       // seconds
  std::optional<double> configurationPullInterval;  // seconds
  std::optional<double> notificationInterval;       // seconds
  std::optional<double> uploadInterval;             // seconds
  std::optional<double> altimeterPullInterval;
  std::optional<double> wifiPullInterval;
  std::optional<double> deviceMotionPullInterval;
  std::optional<std::int64_t> activityPullCount;
  std::optional<std::int64_t> pedometerPullCount;
  std::optional<std::string> notificationUrl;
  std::optional<std::string> notificationRedirectHandler;
  std::optional<bool> collectDepartureData;
  std::optional<bool> skipNaCheck;
  std::optional<std::int64_t> lookBackDays;
  std::optional<Security> security;
  std::optional<std::string> aKey;
  std::optional<std::string> sKey;
  std::optional<ErrorUploadingConfig> errorUploading;
  std::optional<NotificationConfigSettings> notificationSettings;
  std::optional<std::vector<Feature>> features;
  std::optional<FeatureRTSConfigSettings> realTimeSurveys;
  std::optional<FeatureTestSurveyConfigSettings> testSurvey;
  std::optional<FeatureMultipleSurveysConfigSettings> multipleSurveys;
  std::optional<FeatureApproximateLocationsConfigSettings> approximateLocations;
  std::optional<FeatureConsoleLoggingConfigSettings> consoleLogging;

  // Seconds between survey notifications: the notification settings' refresh
  // interval wins over the stand-alone interval, which wins over the default.
  double getSurveyNotificationInterval() const;

  // Members compared one by one, except `features`, which compare as sets:
  // the endpoint does not promise an order, and repeats carry no meaning.
  bool operator==(const Configuration& other) const;

  // The endpoint's JSON document. Unknown keys are ignored; a known key with
  // a value of the wrong type fails the whole decode.
  static Result<Configuration> decodeJson(std::string_view text);
  // The persisted form: a dictionary keyed by member names, absent members left out.
  PlistValue encodePlist() const;
  static Result<Configuration> decodePlist(const PlistValue& value);
};

// What change listeners are handed: they only read it.
using IConfiguration = Configuration;

}  // namespace murro
