#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/DeviceInfo.h"
#include "platform/InfoPlist.h"

namespace murro {

// uname for the model, /etc/os-release for the OS version, /proc/stat for the
// boot time, <sandbox>/Info.plist for the host bundle.
class PosixDeviceInfo final : public IDeviceInfo {
 public:
  // With `appId` and `appVersion`, those stand for CFBundleIdentifier and
  // CFBundleShortVersionString, whatever Info.plist says.
  PosixDeviceInfo(const std::string& sandbox, IFileSystem& fs, std::optional<std::string> appId = std::nullopt,
                  std::optional<std::string> appVersion = std::nullopt);
  std::string osVersion() const override;
  std::string deviceType() const override;
  std::string unameMachineField() const override;
  BootTimeReading bootTime() const override;
  std::optional<std::string> bundleIdentifier() const override;
  std::optional<PlistValue> infoValue(const std::string& key) const override;
  // LC_ALL, else LC_TIME, else LANG, without its encoding or modifier
  // ("de_DE.UTF-8" is "de_DE"); "C" and "POSIX" are "en_US_POSIX".
  std::string localeIdentifier() const override;

 private:
  InfoPlist info_;
  std::optional<std::string> appId_;
  std::optional<std::string> appVersion_;
  std::string osVersion_;  // read once: it does not change under a running process
};

}  // namespace murro
