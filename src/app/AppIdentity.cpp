#include "app/AppIdentity.h"

#include <atomic>

#include "app/DefaultsKeys.h"
#include "base/Uuid.h"
#include "platform/Platform.h"

namespace murro {
namespace {

std::atomic<std::int32_t>& eventCounter() {
  static std::atomic<std::int32_t> counter{0};
  return counter;
}

// A stored value counts only when it has the expected type.
std::string storedString(const char* key) { return platform().defaults->stringForKey(key).value_or(""); }

}  // namespace

// The session id below is never destroyed: the SDK's queue threads keep
// recording while a host's process exits and runs static destructors.
// Read through the platform every time, never kept here: a host may choose
// another sandbox (and app) before it starts, and the device info reads its
// Info.plist only once anyway.
std::string AppIdentity::appId() { return platform().device->bundleIdentifier().value_or(""); }

std::string AppIdentity::appVersion() {
  auto value = platform().device->infoValue(keys::kInfoShortVersion);
  return value && value->isString() ? *value->asString() : std::string();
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
