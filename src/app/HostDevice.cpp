#include "app/HostDevice.h"

#include "app/DefaultsKeys.h"
#include "platform/Platform.h"

namespace murro {
namespace {

bool infoBool(const char* key) {
  auto v = platform().device->infoValue(key);
  return v && v->isBool() && *v->asBool();
}

}  // namespace

// Never destroyed: the SDK's queue threads keep recording while a host's
// process exits and runs static destructors.
// From the platform every time: its device info reads the system once.
std::string HostDevice::osVersion() { return platform().device->osVersion(); }

const std::string& HostDevice::modelIdentifier() {
  static const std::string& v = *new std::string(readModelIdentifier());
  return v;
}

std::string HostDevice::readModelIdentifier() {
  // The field is zero-filled; every zero byte is skipped rather than ending the name.
  std::string out;
  for (char c : platform().device->unameMachineField())
    if (c != '\0') out.push_back(c);
  return out;
}

std::optional<Date> HostDevice::bootTime() {
  BootTimeReading reading = platform().device->bootTime();
  if (reading.status != 0 || reading.size != 16) return std::nullopt;
  return Date(std::chrono::seconds(reading.seconds) + std::chrono::microseconds(reading.microseconds));
}

bool HostDevice::isDebugMode() { return infoBool(keys::kInfoIsDebugMode); }
bool HostDevice::neverObfuscate() { return infoBool(keys::kInfoNeverObfuscate); }

}  // namespace murro
