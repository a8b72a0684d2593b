#include "config/ConfigurationManager.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/Utf8.h"
#include "config/ConsoleLoggingSwitch.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/LogExcerpt.h"
#include "diagnostics/TraceSinks.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"

namespace murro {
namespace {

// What the traces of one feature's failed settings extraction say.
struct FeatureTraceLabels {
  const char* function;
  const char* error;
  const char* defaultSettings;
  const char* overrideSettings;
};

constexpr FeatureTraceLabels kRealTimeSurveysLabels{"extractRealTimeSurveysConfigSettings(feature:encoding:)",
                                                    "RTS Decoding Error", "RTS Default Settings - ",
                                                    "RTS Override Settings - "};
constexpr FeatureTraceLabels kTestSurveyLabels{"extractTestSurveysConfigSettings(feature:encoding:)",
                                               "Test Survey Decoding Error", "Test Survey Default Settings - ",
                                               "Test Survey Override Settings - "};
constexpr FeatureTraceLabels kMultipleSurveysLabels{
    "extractMultipleSurveysConfigSettings(feature:encoding:)", "Multiple Surveys Decoding Error",
    "Multiple Surveys Default Settings - ", "Multiple Surveys Override Settings - "};
constexpr FeatureTraceLabels kApproximateLocationsLabels{
    "extractApproximateLocationsConfigSettings(feature:encoding:)", "Approximate Location Decoding Error",
    "Approximate Location Default Settings - ", "Approximate Location Override Settings - "};
constexpr FeatureTraceLabels kConsoleLoggingLabels{
    "extractConsoleLoggingConfigSettings(feature:encoding:)", "Console Logging Decoding Error",
    "Console Logging Default Settings - ", "Console Logging Override Settings - "};

// A decoder's error names the path and may quote the text it stopped at.
constexpr std::size_t kDecodeErrorExcerptBytes = 500;

// A feature's settings: the override text when there is one (it replaces the
// default settings whole, never member by member), else the default text.
// Settings that do not decode give the feature its fallback state.
template <class Settings>
Settings extractSettings(const Feature& feature, const FeatureTraceLabels& labels, Settings fallback) {
  const std::optional<std::string>& text =
      feature.overrideSettings ? feature.overrideSettings : feature.defaultSettings;
  auto decoded = Settings::decodeJson(text ? std::string_view(*text) : std::string_view());
  if (decoded) return std::move(decoded).value();
  // The settings texts and the decoder's words about them come from the service.
  MURRO_TRACE(labels.function, labels.error + excerptForLog(decoded.error(), kDecodeErrorExcerptBytes));
  MURRO_TRACE(labels.function, labels.defaultSettings + excerptForLog(feature.defaultSettings.value_or("")));
  MURRO_TRACE(labels.function, labels.overrideSettings + excerptForLog(feature.overrideSettings.value_or("")));
  return fallback;
}

void expandFeatures(Configuration& config) {
  if (!config.features) return;
  for (const Feature& feature : *config.features) {
    if (!feature.name) continue;
    const std::string& name = *feature.name;
    if (name == "real_time_surveys") {
      config.realTimeSurveys = extractSettings(feature, kRealTimeSurveysLabels, FeatureRTSConfigSettings{});
    } else if (name == "insert_test_surveys") {
      config.testSurvey = extractSettings(feature, kTestSurveyLabels, FeatureTestSurveyConfigSettings{false, 0});
    } else if (name == "multiple_surveys") {
      config.multipleSurveys =
          extractSettings(feature, kMultipleSurveysLabels, FeatureMultipleSurveysConfigSettings{false});
    } else if (name == "approximate_locations") {
      config.approximateLocations =
          extractSettings(feature, kApproximateLocationsLabels, FeatureApproximateLocationsConfigSettings{true});
    } else if (name == "console_logging") {
      config.consoleLogging =
          extractSettings(feature, kConsoleLoggingLabels, FeatureConsoleLoggingConfigSettings{false});
    } else {
      MURRO_TRACE("parse(with:)", "No feature detected");
    }
  }
}

bool sameListener(const std::shared_ptr<ConfigurationChangeListener>& a,
                  const std::shared_ptr<ConfigurationChangeListener>& b) {
  return a.get() == b.get();
}

}  // namespace

namespace {

// The tracer makes its console logger on first use, which may come before
// anything else has touched the configuration; the switch is installed before
// main, here, so that every program that has a configuration has it.
[[maybe_unused]] const bool kConsoleLoggingBound = (setConsoleLoggerBinder(&ConsoleLoggingSwitch::bind), true);

}  // namespace

std::shared_ptr<ConfigurationManager> ConfigurationManager::instance() {
  // Never destroyed: components may still ask for the configuration while
  // static objects are torn down at process exit.
  static const auto* shared = [] {
    pinPlatform();  // it holds the configuration read from this sandbox
    return new std::shared_ptr<ConfigurationManager>(new ConfigurationManager());
  }();
  return *shared;
}

ConfigurationManager::ConfigurationManager() : config_(readPersistedConfiguration()) {}

Configuration ConfigurationManager::defaultConfiguration() {
  Configuration c;
  c.id = 0;
  c.notificationBody = "";
  c.isSdkActive = true;
  c.locationPullInterval = 120;
  c.configurationPullInterval = 7200;
  c.notificationInterval = kDefaultNotificationInterval;
  c.uploadInterval = 14400;
  c.altimeterPullInterval = 0;
  c.wifiPullInterval = 0;
  c.deviceMotionPullInterval = 0;
  c.activityPullCount = 5000;
  c.pedometerPullCount = 0;
  c.notificationUrl = "";
  c.notificationRedirectHandler = "tavlo";
  c.collectDepartureData = true;
  c.skipNaCheck = false;
  c.lookBackDays = 12;
  c.security = Security{"", ""};
  c.aKey = "";
  c.sKey = "";
  c.errorUploading = ErrorUploadingConfig{};
  c.notificationSettings = NotificationConfigSettings{};
  c.features = std::vector<Feature>{Feature{"", 0, "", 0, ""}};
  c.realTimeSurveys = FeatureRTSConfigSettings{false, false, false};
  c.testSurvey = FeatureTestSurveyConfigSettings{false, 0};
  c.multipleSurveys = FeatureMultipleSurveysConfigSettings{false};
  c.approximateLocations = FeatureApproximateLocationsConfigSettings{true};
  c.consoleLogging = FeatureConsoleLoggingConfigSettings{false};
  return c;
}

Configuration ConfigurationManager::readPersistedConfiguration() {
  // A missing or damaged file is an expected state (first launch, older
  // format): the default stands in, without a word. So does a file larger
  // than any accepted document gives, which an older version may have left:
  // it is read on every request and would be read in full every time.
  const std::string path = PropertyListHelper::configurationPath();
  auto& fs = *platform().fileSystem;
  const auto status = fs.status(path);
  if (!status || status.value().size > kMaxPersistedConfigurationBytes) return defaultConfiguration();
  auto value = plist::readFile(fs, path);
  if (!value) return defaultConfiguration();
  auto decoded = Configuration::decodePlist(value.value());
  if (!decoded) return defaultConfiguration();
  // Values out of range were refused when the document arrived, but a file
  // written before the ranges existed may still hold one (a negative pull
  // interval that would keep the SDK from ever pulling a repair): such a
  // member reads as the default. Quietly, since this runs on every request.
  Configuration config = std::move(decoded).value();
  const Configuration defaults = defaultConfiguration();
  keepWithinLimits(config, defaults, defaults);
  return config;
}

Configuration ConfigurationManager::getConfiguration() {
  Configuration loaded = readPersistedConfiguration();
  std::lock_guard lock(mutex_);
  config_ = loaded;
  return loaded;
}

std::optional<Configuration> ConfigurationManager::parse(const std::string& jsonData) {
  auto refuse = [&] {
    // The start of the raw document, readable even when the download garbled it.
    MURRO_TRACE("parse(with:)", repairedUtf8(excerptForLog(jsonData)));
    std::lock_guard lock(mutex_);
    config_ = defaultConfiguration();
  };
  // Refused before parsing: a document this large is no configuration, and
  // parsing it would take many times its size in memory.
  if (jsonData.size() > kMaxConfigurationDocumentBytes) {
    MURRO_TRACE_ERROR("parse(with:)", "Config Decoding Error: refused a document of " +
                                          std::to_string(jsonData.size()) + " bytes, more than the " +
                                          std::to_string(kMaxConfigurationDocumentBytes) + " accepted");
    refuse();
    return std::nullopt;
  }
  auto decoded = Configuration::decodeJson(jsonData);
  if (!decoded) {
    MURRO_TRACE("parse(with:)", "Config Decoding Error " + excerptForLog(decoded.error(), kDecodeErrorExcerptBytes));
    refuse();
    return std::nullopt;
  }
  Configuration config = std::move(decoded).value();
  // The keys the storage upload uses are the ones delivered under "security";
  // top-level keys in the document never take effect.
  const bool hasSecurity = config.security.has_value();
  config.aKey = hasSecurity && config.security->aKey ? *config.security->aKey : std::string();
  config.sKey = hasSecurity && config.security->sKey ? *config.security->sKey : std::string();
  expandFeatures(config);

  // An absurd number keeps what was held for its member; the rest applies.
  const auto refused = keepWithinLimits(config, readPersistedConfiguration(), defaultConfiguration());
  if (!refused.empty()) {
    std::string message = "Refused configuration values out of range:";
    for (const auto& value : refused) message += " " + value.description() + ";";
    message.pop_back();
    MURRO_TRACE_ERROR("parse(with:)", message);
  }

  std::lock_guard lock(mutex_);
  config_ = config;
  return config;
}

void ConfigurationManager::addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener> listener) {
  if (!listener) return;
  std::lock_guard lock(mutex_);
  std::erase_if(listenerGroup_, [&](const auto& entry) { return sameListener(entry, listener); });
  listenerGroup_.push_back(std::move(listener));
}

void ConfigurationManager::removeFromConfigurationChangeCallBack(
    const std::shared_ptr<ConfigurationChangeListener>& listener) {
  std::lock_guard lock(mutex_);
  std::erase_if(listenerGroup_, [&](const auto& entry) { return sameListener(entry, listener); });
}

void ConfigurationManager::notifyAllListeners(const Configuration& configuration, bool withRemoteSwitch) {
  // A snapshot, called outside the lock: a listener may remove itself or
  // register others without disturbing this pass or deadlocking.
  const auto snapshot = getListenerGroup();
  for (const auto& listener : snapshot) {
    if (listener && (withRemoteSwitch || !listener->followsRemoteSwitch())) listener->onConfigChange(configuration);
  }
}

std::size_t ConfigurationManager::getListenerCount() const {
  std::lock_guard lock(mutex_);
  return listenerGroup_.size();
}

std::vector<std::shared_ptr<ConfigurationChangeListener>> ConfigurationManager::getListenerGroup() const {
  std::lock_guard lock(mutex_);
  return listenerGroup_;
}

namespace {

// One switch of the real-time-survey feature (the default configuration's
// when the feature is absent), traced as the SDK names it; absent is off.
bool rtsSwitch(const Configuration& config, std::optional<bool> FeatureRTSConfigSettings::*member, const char* function,
               const char* key, const char* absent) {
  const auto settings = config.realTimeSurveys.value_or(*ConfigurationManager::defaultConfiguration().realTimeSurveys);
  if (!(settings.*member)) {
    MURRO_TRACE(function, absent);
    return false;
  }
  MURRO_TRACE(function, std::string(key) + " = " + (*(settings.*member) ? "true" : "false"));
  return *(settings.*member);
}

}  // namespace

bool ConfigurationManager::isRTSEnabled() { return isRTSEnabled(instance()->getConfiguration()); }

bool ConfigurationManager::isRTSEnabled(const Configuration& config) {
  return rtsSwitch(config, &FeatureRTSConfigSettings::realTimeSurveysEnabled, "isRTSEnabled()",
                   "real_time_surveys_enabled", "No RTS Settings. RTS is disabled.");
}

bool ConfigurationManager::isRTSNotificationsEnabled() {
  return rtsSwitch(instance()->getConfiguration(), &FeatureRTSConfigSettings::surveyNotificationsEnabled,
                   "isRTSNotificationsEnabled()", "survey_notifications_enabled",
                   "No RTS Settings. Survey Notification is disabled.");
}

bool ConfigurationManager::isDownloadRTSEnabled(const Configuration& config) {
  return rtsSwitch(config, &FeatureRTSConfigSettings::downloadSurveysEnabled, "isDownloadRTSEnabled()",
                   "download_surveys_enabled", "No RTS Settings. Download Survey is disabled.");
}

}  // namespace murro
