/*
 * Keeps the SDK's switches as booleans in the platform's defaults store, plus one switch held only
 * in memory for the life of the process. Every read goes to the store again, so nothing is cached
 * here.
 */
#include "app/AppFlags.h"

#include <atomic>

#include "app/DefaultsKeys.h"
#include "platform/Platform.h"

namespace murro {
namespace {

// A missing key and a non-boolean value both give true, so only a stored boolean false turns the
// switch off.
bool storedBoolDefaultTrue(const char* key) {
  auto v = platform().defaults->objectForKey(key);
  if (v && v->isBool()) return *v->asBool();
  return true;
}

bool storedBool(const char* key) {
  auto v = platform().defaults->objectForKey(key);
  return v && v->isBool() && *v->asBool();
}

// An atomic static made on first use, so any thread can raise or lower the flag without a lock.
std::atomic<bool>& debugNotificationsFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Every setter comes through here, so each write is followed at once by a synchronize of the
// store.
void storeBoolAndFlush(const char* key, bool value) {
  platform().defaults->setBool(key, value);
  platform().defaults->synchronize();
}

}  // namespace

bool AppFlags::isUserInUs() { return storedBoolDefaultTrue(keys::kIsUserInUs); }
bool AppFlags::isSurveyingEnabled() { return storedBoolDefaultTrue(keys::kIsSurveyingEnabled); }

bool AppFlags::sdkStarted() { return storedBool(keys::kSdkStarted); }
void AppFlags::setSdkStarted(bool value) { storeBoolAndFlush(keys::kSdkStarted, value); }
bool AppFlags::permanentlyStopped() { return storedBool(keys::kPermanentlyStopped); }
void AppFlags::setPermanentlyStopped(bool value) { storeBoolAndFlush(keys::kPermanentlyStopped, value); }

bool AppFlags::debugNotifications() { return debugNotificationsFlag().load(); }
void AppFlags::setDebugNotifications(bool value) { debugNotificationsFlag().store(value); }

}  // namespace murro
