#pragma once
// The bundle of OS services the SDK runs on. A host (or pellik-sim, or a test)
// installs one before the first SDK call; the logic reaches the OS only here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Console.h"
#include "platform/DefaultsStore.h"
#include "platform/DeviceInfo.h"
#include "platform/Dispatch.h"
#include "platform/FileSystem.h"
#include "platform/Files.h"
#include "platform/Geocoding.h"
#include "platform/Http.h"
#include "platform/LocationService.h"
#include "platform/LocationSource.h"
#include "platform/MotionServices.h"
#include "platform/Notifications.h"
#include "platform/TimeZone.h"
#include "platform/UrlOpener.h"

namespace murro {

class SandboxLock;

struct Platform {
  std::shared_ptr<IClock> clock;
  // The user's clock: where "night" and quiet hours fall.
  std::shared_ptr<ITimeZone> timeZone;
  std::shared_ptr<IDispatch> dispatch;
  std::shared_ptr<IDefaultsStore> defaults;
  std::shared_ptr<IFileLocations> files;
  // Every file the SDK reads or writes goes through it.
  std::shared_ptr<IFileSystem> fileSystem;
  std::shared_ptr<IDeviceInfo> device;
  std::shared_ptr<IConsole> console;
  std::shared_ptr<ILocationService> location;
  // Where `location` finds its fixes, on a platform that finds them itself
  // (a Linux device); none where the service needs no settings (the simulator).
  std::shared_ptr<ILocationSourceControl> locationSource;
  std::shared_ptr<IMotionServices> motion;
  std::shared_ptr<IHttpTransport> http;
  std::shared_ptr<INetworkReachability> reachability;
  std::shared_ptr<ICLGeocoder> geocoder;
  // The data file behind `geocoder` when it answers offline from one (both
  // platforms here do); none for a geocoder that asks a service.
  std::shared_ptr<IGeocoderDataFile> geocoderData;
  // Local notifications (survey invitations) and the user's taps.
  std::shared_ptr<IUserNotificationCenter> notifications;
  // Opens the survey page a tapped notification leads to; none where nothing can.
  std::shared_ptr<IUrlOpener> urlOpener;
  // Keeps other processes out of the sandbox for as long as anything of this
  // platform may still write there; none where the host keeps them out itself.
  std::shared_ptr<SandboxLock> sandboxLock;
};

// Installs the process-wide platform. Replacing it after the SDK has started
// is not supported (components keep what they were built with). The replaced
// platform is kept for the process's life.
void installPlatform(std::shared_ptr<Platform> platform);
// Installs `platform` in place of one nothing process-wide was built on yet
// (see pinPlatform), and lets the replaced one go: its threads end and its
// memory is freed. So that a call still running on the replaced platform
// never finds it freed under it, the replaced platform is freed at the next
// replacement (or kept till the process ends): at most one replaced platform
// lives at any time. False, with nothing changed, once the platform is pinned.
bool replaceUnpinnedPlatform(std::shared_ptr<Platform> platform);
// Marks the installed platform as the one process-wide components are built
// on (the coordinator's graph, the configuration manager, the survey store):
// from now on replaceUnpinnedPlatform refuses to replace it.
void pinPlatform();
bool platformPinned();
// Counts installations: process-wide state kept per platform (the file log,
// host identity) compares it to know when to follow a new one.
std::uint64_t platformGeneration();
// The installed platform; installs the posix platform on the current working
// directory's sandbox when nothing was installed.
Platform& platform();
bool hasPlatform();
// The installed platform's file system; the real one when no platform is
// installed yet (this never installs one).
std::shared_ptr<IFileSystem> platformFileSystem();

// Reports a failure of the platform layer that cannot go through the tracer
// (the tracer itself needs the platform). Set by the diagnostics layer.
void setPlatformErrorReporter(std::function<void(const std::string&)> reporter);
void reportPlatformError(const std::string& message);

}  // namespace murro
