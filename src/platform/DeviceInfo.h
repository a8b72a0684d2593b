#pragma once
// The device and the host app as the SDK reports them.
#include <cstdint>
#include <optional>
#include <string>

#include "base/PlistValue.h"

namespace murro {

struct BootTimeReading {
  int status = -1;       // 0 on success, as the system call returns
  std::size_t size = 0;  // bytes written into the timeval-like record
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;
};

class IDeviceInfo {
 public:
  virtual ~IDeviceInfo() = default;
  virtual std::string osVersion() const = 0;   // "12" on Debian 12
  virtual std::string deviceType() const = 0;  // device family, e.g. "Linux"
  // The raw `machine` field of uname (256 bytes, zero-filled past the name).
  virtual std::string unameMachineField() const = 0;
  virtual BootTimeReading bootTime() const = 0;
  // Host bundle information (Info.plist); none when absent.
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual std::optional<PlistValue> infoValue(const std::string& key) const = 0;
  // The user's locale, for writing dates the way the user reads them: a
  // locale identifier such as "en_US" or "de_DE"; "en_US_POSIX" where the
  // user chose none.
  virtual std::string localeIdentifier() const = 0;
};

}  // namespace murro
