#pragma once
// The process-wide context: who the user is, what the host and device are,
// the SDK version, the persisted flags, the run identity and the clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "app/DateFormatter.h"
#include "app/SdkVersion.h"
#include "platform/Date.h"
#include "visits/Visit.h"

namespace murro {

class IDefaultsStore;

class PellikAppContext {
 public:
  PellikAppContext() = delete;

  static std::shared_ptr<IDefaultsStore> theDefaults();

  // "Now" for everything in the SDK; the platform clock unless replaced.
  static Date getCurrentDate();
  static void setCurrentDateProvider(std::function<Date()> provider);  // null restores the platform clock

  static const std::string& sessionId();  // upper-case UUID, made once per process
  static std::int32_t sessionEventId();
  static std::int32_t incrementSessionEventId();  // atomic; returns the new value

  static const std::string& iOSVersion();
  static const std::string& deviceType();
  static const std::string& deviceModelIdentifier();
  static const std::string& appId();
  static const std::string& appVersion();

  static bool debugNotifications();
  static void setDebugNotifications(bool value);

  // The last visit that triggered geofence survey handling, kept as JSON data
  // under "last_geofence_triggered_visit". Data that is absent or does not
  // decode reads as none; none is stored as JSON null. A visit without a JSON
  // form (a non-finite number) leaves the stored value as it was.
  static std::optional<Visit> lastVisit();
  static void setLastVisit(const std::optional<Visit>& visit);

  // "yyyy-MM-dd HH:mm:ss Z" in UTC, for dates in event details and log lines.
  static const DateFormatter& usLocaleFormatter();

  static constexpr const char* kSdkVersionText = SdkVersion::kText;
  static int sdkVersion();  // 463
  static std::string userId();
  static std::string thirdPartyUserId();
  static bool isUserInUs();
  static bool isSurveyingEnabled();
  static bool isDebugMode();
  static bool neverObfuscate();

  // Stores a host-supplied id of at most 128 characters and flushes; a longer
  // one throws ThirdPartyUserIdError::ThirdPartyUserIdExceedsMaxLength.
  static void saveThirdPartyUserId(const std::string& id);
};

// The hardware model identifier from uname's machine field.
class MurroDeviceHelper {
 public:
  static std::string getModelIdentifier();
};

class SystemUtils {
 public:
  static std::optional<Date> getBootTime();
};

// Upper-case hyphenated random UUID text.
std::string makeUuidString();

}  // namespace murro
