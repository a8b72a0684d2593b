#pragma once
#include <memory>
#include <string>

#include "platform/DeviceInfo.h"
#include "platform/InfoPlist.h"

namespace murro {

// uname for the model, /etc/os-release for the OS version, /proc/stat for the
// boot time, <sandbox>/Info.plist for the host bundle.
class PosixDeviceInfo final : public IDeviceInfo {
 public:
  PosixDeviceInfo(const std::string& sandbox, IFileSystem& fs);
  std::string osVersion() const override;
  std::string deviceType() const override;
  std::string unameMachineField() const override;
  BootTimeReading bootTime() const override;
  std::optional<std::string> bundleIdentifier() const override;
  std::optional<PlistValue> infoValue(const std::string& key) const override;

 private:
  InfoPlist info_;
};

}  // namespace murro
