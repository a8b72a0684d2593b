/*
 * Gives the SDK one static entry point for process-wide facts. Most accessors forward to
 * AppIdentity, HostDevice, AppFlags, AppClock, DateTexts, LastGeofenceVisit or the platform. Only
 * two values are held here: the debug-notifications flag and the cached device type.
 */
#include "sdk/PellikAppContext.h"

#include "app/AppClock.h"
#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "app/HostDevice.h"
#include "app/SdkVersion.h"
#include "app/UserPerceivedLength.h"
#include "murropellik/TavloTypes.h"
#include "platform/Platform.h"
#include "visits/LastGeofenceVisit.h"

namespace murro {
namespace {

std::atomic<bool>& debugNotificationsFlag() {
  // The flag is a function-local atomic, so any thread reads and writes it without a lock. It
  // starts false in each process.
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

std::shared_ptr<IDefaultsStore> PellikAppContext::theDefaults() { return platform().defaults; }

Date PellikAppContext::getCurrentDate() { return AppClock::now(); }
void PellikAppContext::setCurrentDateProvider(std::function<Date()> provider) {
  AppClock::setNowProvider(std::move(provider));
}

const std::string& PellikAppContext::sessionId() { return AppIdentity::sessionId(); }
std::int32_t PellikAppContext::sessionEventId() { return AppIdentity::sessionEventId(); }
std::int32_t PellikAppContext::incrementSessionEventId() { return AppIdentity::incrementSessionEventId(); }

const std::string& PellikAppContext::iOSVersion() { return HostDevice::osVersion(); }

const std::string& PellikAppContext::deviceType() {
  // The device type is read from the platform device on the first call only and kept in a string
  // that is never freed, so the returned reference stays valid for the whole process. The platform
  // device must be set before that first call.
  static const std::string& v = *new std::string(platform().device->deviceType());
  return v;
}

const std::string& PellikAppContext::deviceModelIdentifier() { return HostDevice::modelIdentifier(); }
const std::string& PellikAppContext::appId() { return AppIdentity::appId(); }
const std::string& PellikAppContext::appVersion() { return AppIdentity::appVersion(); }

bool PellikAppContext::debugNotifications() { return debugNotificationsFlag().load(); }
void PellikAppContext::setDebugNotifications(bool value) { debugNotificationsFlag().store(value); }

std::optional<Visit> PellikAppContext::lastVisit() { return LastGeofenceVisit::load(); }
void PellikAppContext::setLastVisit(const std::optional<Visit>& visit) { LastGeofenceVisit::store(visit); }

const DateFormatter& PellikAppContext::usLocaleFormatter() { return DateTexts::usLocaleFormatter(); }

int PellikAppContext::sdkVersion() { return SdkVersion::number(); }
std::string PellikAppContext::userId() { return AppIdentity::userId(); }
std::string PellikAppContext::thirdPartyUserId() { return AppIdentity::thirdPartyUserId(); }
bool PellikAppContext::isUserInUs() { return AppFlags::isUserInUs(); }
bool PellikAppContext::isSurveyingEnabled() { return AppFlags::isSurveyingEnabled(); }
bool PellikAppContext::isDebugMode() { return HostDevice::isDebugMode(); }
bool PellikAppContext::neverObfuscate() { return HostDevice::neverObfuscate(); }

void PellikAppContext::saveThirdPartyUserId(const std::string& id) {
  // The length is counted by userPerceivedLength. An id of length 128 passes, while 129 throws
  // before anything is written, leaving the stored id as it was.
  if (userPerceivedLength(id) > 128)
    throw ThirdPartyUserIdError(ThirdPartyUserIdError::Kind::ThirdPartyUserIdExceedsMaxLength);
  // The store is synchronized right after the write so that the new id is flushed at once.
  theDefaults()->setObject(keys::kThirdPartyUserId, id);
  theDefaults()->synchronize();
}

std::string MurroDeviceHelper::getModelIdentifier() { return HostDevice::readModelIdentifier(); }
std::optional<Date> SystemUtils::getBootTime() { return HostDevice::bootTime(); }

}  // namespace murro
