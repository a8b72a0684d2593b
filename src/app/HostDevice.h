#pragma once
// What the SDK reports about the device it runs on and the host build it
// runs in. Named apart from platform/DeviceInfo.h, the raw readings it
// interprets.
#include <optional>
#include <string>

#include "base/Date.h"

namespace murro {

class HostDevice {
 public:
  HostDevice() = delete;

  // The installed platform's answer (its device info reads the system once).
  static std::string osVersion();
  // Read once per process: the hardware cannot change while it runs.
  static const std::string& modelIdentifier();

  // The hardware model from uname's machine field, read anew on each call.
  static std::string readModelIdentifier();
  // None unless the boot time reading is complete.
  static std::optional<Date> bootTime();

  // Info.plist switches of the host build; anything but a boolean true is off.
  static bool isDebugMode();
  static bool neverObfuscate();
};

}  // namespace murro
