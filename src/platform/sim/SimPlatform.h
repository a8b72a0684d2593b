#pragma once
// The simulated platform: virtual clock and queues, the same property-list
// defaults store and sandbox files as posix, fixed device values, a scripted
// location service.
#include <memory>
#include <string>

#include "platform/InfoPlist.h"
#include "platform/Platform.h"
#include "platform/ScriptedLocationService.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/sim/SimDispatch.h"
#include "platform/sim/SimMotionServices.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimUrlOpener.h"

namespace murro {

class SimDeviceInfo final : public IDeviceInfo {
 public:
  SimDeviceInfo(const std::string& sandbox, IFileSystem& fs);
  std::string osVersion() const override { return "17.4"; }
  std::string deviceType() const override { return "iPhone"; }
  std::string unameMachineField() const override;  // "iPhone15,2" zero-filled to 256
  BootTimeReading bootTime() const override;
  std::optional<std::string> bundleIdentifier() const override;
  std::optional<PlistValue> infoValue(const std::string& key) const override;
  // A user in the United States, as the SDK's users are.
  std::string localeIdentifier() const override { return "en_US"; }

 private:
  InfoPlist info_;
};

struct SimPlatform {
  std::shared_ptr<Platform> platform;
  std::shared_ptr<SimClock> clock;
  std::shared_ptr<SimDispatch> dispatch;
  std::shared_ptr<SandboxFileLocations> files;
  // Fed by the simulator's trace replay or by a test.
  std::shared_ptr<ScriptedLocationService> location;
  // Deterministic from its seed (1 unless set) and the virtual clock.
  std::shared_ptr<SimMotionServices> motion;
  // Shows notifications in virtual time; scripted permission; taps.
  std::shared_ptr<SimNotificationCenter> notifications;
  // Records the pages the SDK asked to open.
  std::shared_ptr<SimUrlOpener> urlOpener;
};

// `console` null means StdConsole.
// `fileSystem` null means the real one (posixFileSystem()).
SimPlatform makeSimPlatform(const std::string& sandboxDirectory, Date start,
                            std::shared_ptr<IConsole> console = nullptr,
                            std::shared_ptr<IFileSystem> fileSystem = nullptr);

}  // namespace murro
