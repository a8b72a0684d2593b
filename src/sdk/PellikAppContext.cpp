#include "sdk/PellikAppContext.h"


#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/DefaultsKeys.h"
#include "app/UserPerceivedLength.h"
#include "murropellik/TavloTypes.h"
#include "platform/Platform.h"

namespace murro {
namespace {

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<Date()>& clockProvider() {
  static std::function<Date()> provider;
  return provider;
}
// Whether a provider is set, read without the lock: nearly always none is
// (tests set one), and every event reads the date twice on its queue.
std::atomic<bool>& hasClockProvider() {
  static std::atomic<bool> set{false};
  return set;
}
std::atomic<std::int32_t>& eventCounter() {
  static std::atomic<std::int32_t> counter{0};
  return counter;
}
std::atomic<bool>& debugNotificationsFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// A stored value counts only when it has the expected type.
std::string storedString(const char* key) { return PellikAppContext::theDefaults()->stringForKey(key).value_or(""); }

bool storedBoolDefaultTrue(const char* key) {
  auto v = PellikAppContext::theDefaults()->objectForKey(key);
  if (v && v->isBool()) return *v->asBool();
  return true;
}

bool infoBool(const char* key) {
  auto v = platform().device->infoValue(key);
  return v && v->isBool() && *v->asBool();
}

}  // namespace

std::shared_ptr<IDefaultsStore> PellikAppContext::theDefaults() { return platform().defaults; }

Date PellikAppContext::getCurrentDate() {
  if (!hasClockProvider().load(std::memory_order_acquire)) return platform().clock->now();
  std::function<Date()> provider;
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    provider = clockProvider();
  }
  return provider ? provider() : platform().clock->now();
}

void PellikAppContext::setCurrentDateProvider(std::function<Date()> provider) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockProvider() = std::move(provider);
  hasClockProvider().store(static_cast<bool>(clockProvider()), std::memory_order_release);
}

// The process-wide values below are never destroyed: the SDK's queue threads
// keep recording while a host's process exits and runs static destructors.
const std::string& PellikAppContext::sessionId() {
  static const std::string& id = *new std::string(makeUuidString());
  return id;
}

std::int32_t PellikAppContext::sessionEventId() { return eventCounter().load(); }
std::int32_t PellikAppContext::incrementSessionEventId() { return eventCounter().fetch_add(1) + 1; }

const std::string& PellikAppContext::iOSVersion() {
  static const std::string& v = *new std::string(platform().device->osVersion());
  return v;
}

const std::string& PellikAppContext::deviceType() {
  static const std::string& v = *new std::string(platform().device->deviceType());
  return v;
}

const std::string& PellikAppContext::deviceModelIdentifier() {
  static const std::string& v = *new std::string(MurroDeviceHelper::getModelIdentifier());
  return v;
}

const std::string& PellikAppContext::appId() {
  static const std::string& v = *new std::string(platform().device->bundleIdentifier().value_or(""));
  return v;
}

const std::string& PellikAppContext::appVersion() {
  static const std::string& v = *new std::string([] {
    auto value = platform().device->infoValue(keys::kInfoShortVersion);
    return value && value->isString() ? *value->asString() : std::string();
  }());
  return v;
}

bool PellikAppContext::debugNotifications() { return debugNotificationsFlag().load(); }
void PellikAppContext::setDebugNotifications(bool value) { debugNotificationsFlag().store(value); }

std::optional<Visit> PellikAppContext::lastVisit() {
  auto data = theDefaults()->dataForKey(keys::kLastGeofenceTriggeredVisit);
  if (!data) return std::nullopt;
  auto visit = Visit::decodeJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!visit) return std::nullopt;
  return std::move(visit).value();
}

void PellikAppContext::setLastVisit(const std::optional<Visit>& visit) {
  std::string json = "null";
  if (visit) {
    auto encoded = visit->encodeJson();
    if (!encoded) return;
    json = std::move(encoded).value();
  }
  theDefaults()->setObject(keys::kLastGeofenceTriggeredVisit, Bytes(json.begin(), json.end()));
}

const DateFormatter& PellikAppContext::usLocaleFormatter() {
  static const DateFormatter& formatter = *new DateFormatter("yyyy-MM-dd HH:mm:ss Z");
  return formatter;
}

int PellikAppContext::sdkVersion() {
  std::string digits(kSdkVersionText);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 1;
  return std::stoi(digits);
}

std::string PellikAppContext::userId() { return storedString(keys::kUserId); }
std::string PellikAppContext::thirdPartyUserId() { return storedString(keys::kThirdPartyUserId); }
bool PellikAppContext::isUserInUs() { return storedBoolDefaultTrue(keys::kIsUserInUs); }
bool PellikAppContext::isSurveyingEnabled() { return storedBoolDefaultTrue(keys::kIsSurveyingEnabled); }
bool PellikAppContext::isDebugMode() { return infoBool(keys::kInfoIsDebugMode); }
bool PellikAppContext::neverObfuscate() { return infoBool(keys::kInfoNeverObfuscate); }

void PellikAppContext::saveThirdPartyUserId(const std::string& id) {
  if (userPerceivedLength(id) > 128)
    throw ThirdPartyUserIdError(ThirdPartyUserIdError::Kind::ThirdPartyUserIdExceedsMaxLength);
  theDefaults()->setObject(keys::kThirdPartyUserId, id);
  theDefaults()->synchronize();
}

std::string MurroDeviceHelper::getModelIdentifier() {
  // The field is zero-filled; every zero byte is skipped rather than ending the name.
  std::string out;
  for (char c : platform().device->unameMachineField())
    if (c != '\0') out.push_back(c);
  return out;
}

std::optional<Date> SystemUtils::getBootTime() {
  BootTimeReading reading = platform().device->bootTime();
  if (reading.status != 0 || reading.size != 16) return std::nullopt;
  return Date(std::chrono::seconds(reading.seconds) + std::chrono::microseconds(reading.microseconds));
}

}  // namespace murro
