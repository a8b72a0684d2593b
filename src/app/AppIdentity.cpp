#include "app/AppIdentity.h"

#include <atomic>

#include "app/DefaultsKeys.h"
#include "platform/Platform.h"
#include "platform/Uuid.h"

namespace murro {
namespace {

std::atomic<std::int32_t>& eventCounter() {
  static std::atomic<std::int32_t> counter{0};
  return counter;
}

// A stored value counts only when it has the expected type.
std::string storedString(const char* key) { return platform().defaults->stringForKey(key).value_or(""); }

}  // namespace

// The process-wide values below are never destroyed: the SDK's queue threads
// keep recording while a host's process exits and runs static destructors.
const std::string& AppIdentity::appId() {
  static const std::string& v = *new std::string(platform().device->bundleIdentifier().value_or(""));
  return v;
}

const std::string& AppIdentity::appVersion() {
  static const std::string& v = *new std::string([] {
    auto value = platform().device->infoValue(keys::kInfoShortVersion);
    return value && value->isString() ? *value->asString() : std::string();
  }());
  return v;
}

std::string AppIdentity::userId() { return storedString(keys::kUserId); }
std::string AppIdentity::thirdPartyUserId() { return storedString(keys::kThirdPartyUserId); }

const std::string& AppIdentity::sessionId() {
  static const std::string& id = *new std::string(makeUuidString());
  return id;
}

std::int32_t AppIdentity::sessionEventId() { return eventCounter().load(); }
std::int32_t AppIdentity::incrementSessionEventId() { return eventCounter().fetch_add(1) + 1; }

}  // namespace murro
