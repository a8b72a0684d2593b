#pragma once
// The remotely downloaded document that steers the SDK. Every member is
// optional: a document may leave anything out, and consumers fall back member
// by member to ConfigurationManager::defaultConfiguration().
//
// The same value travels in two forms: the JSON served by the configuration
// endpoint (snake-case keys, converted on decoding) and the property list kept
// in the Library directory (member names as keys, no conversion).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/PlistValue.h"
#include "base/Result.h"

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

// Sizes. A real document is a few kilobytes. One larger than these limits
// is refused whole, before it is parsed, and the held configuration stays:
// a text or a list this long means a broken or hostile service, and keeping
// only part of its texts could pair one service's access key with another's
// secret. The persisted property list is read on every configuration request,
// so a file larger than any limited document can produce (texts may double
// in size as UTF-16) is taken as unreadable rather than read again and again.
inline constexpr std::size_t kMaxConfigurationDocumentBytes = 1024 * 1024;  // the whole JSON document
inline constexpr std::size_t kMaxConfigurationTextBytes = 64 * 1024;        // any one string, UTF-8
inline constexpr std::size_t kMaxConfigurationFeatures = 256;               // entries of "features"
inline constexpr std::size_t kMaxPersistedConfigurationBytes = 4 * 1024 * 1024;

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

// Ranges. Every numeric member that steers timing or amounts has a range; a
// value outside it is refused for that member alone: the member keeps the
// previously held value (the built-in default when none was held) and the
// rest of the document applies, and the refusal is a recorded error naming
// the member, the value and the range. One absurd number (a negative pull
// interval, an upload interval of 1e308 seconds) must neither switch the SDK
// off for good, so that the service could never send a repair, nor make an
// alarm flood the services. The ranges are generous for real deployments:
// periodic alarms run between a minute and 30 days apart. Where 0 or a
// negative value has a meaning of its own, it stays accepted.
//
//   document key                                   accepted                  also accepted
//   location_pull_interval                         1 .. 3600 s               <= 0: no location request in a pull
//   configuration_pull_interval                    60 .. 2592000 s           -
//   notification_interval                          900 .. 2592000 s          0: survey notifications off
//   upload_interval                                60 .. 2592000 s           -
//   altimeter_pull_interval                        up to 2592000             <= 0: sensor off (only the sign counts)
//   wifi_pull_interval                             10 .. 86400 s             <= 0: sensor off
//   device_motion_pull_interval                    up to 2592000             <= 0: sensor off (only the sign counts)
//   activity_pull_count                            1 .. 100000               <= 0: none
//   pedometer_pull_count                           1 .. 1000000              <= 0: sensor off (only the sign counts)
//   look_back_days                                 1 .. 365 days             <= 0: visits sent unpruned
//   error_uploading.interval                       60 .. 2592000 s           0: error upload off
//   notification_settings.restricted_start_time_hour  0 .. 23                -1, 24: no restricted window
//   notification_settings.restricted_end_time_hour    0 .. 23                -1, 24: no restricted window
//   notification_settings.refresh_interval_hours   0.25 .. 720 h             0: not set
//   test_survey.num_per_day (also from the         0 .. 1000                 -
//     "insert_test_surveys" feature)
//
// 2592000 s is 30 days. Values that are labels rather than amounts (id, a
// feature's default_settings_version and override_id) take any 64-bit
// integer. A value of the wrong JSON type, or a number no double holds
// (1e400), still fails the whole decode, as any wrong type does.

// A value refused for being out of its range, and what the member holds instead.
struct RefusedValue {
  std::string key;    // the document's key path, e.g. "error_uploading.interval"
  std::string value;  // the value as it arrived
  std::string range;  // what is accepted, e.g. "60 to 2592000 seconds"
  std::string kept;   // the value kept instead, or "nothing" when the member is left absent

  std::string description() const;
};

// Puts every ranged member of `config` back in range: a member outside its
// range takes the same member of `previous` when that one is in range, else
// that of `fallback` (which may leave it absent). Returns what was refused, in
// the order of the table above; nothing when every member was in range.
std::vector<RefusedValue> keepWithinLimits(Configuration& config, const Configuration& previous,
                                           const Configuration& fallback);

// What change listeners are handed: they only read it.
using IConfiguration = Configuration;

}  // namespace murro
