/*
 * Assembles a simulated platform on a virtual clock. The clock drives a dispatch, and each service
 * that schedules work (motion, notifications, HTTP completions, geocoder, URL opener) gets that
 * dispatch or a queue made from it, so all of them advance in virtual time. The clock and dispatch
 * are built first because later services take them. The returned SimPlatform keeps direct handles
 * to the simulation types next to the generic Platform interfaces, so a test can script them.
 */
#include "platform/sim/SimPlatform.h"

#include "platform/SealableFileSystem.h"
#include "platform/posix/CurlHttpTransport.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "platform/posix/ZipCodeGeocoder.h"
#include "platform/sim/SimNetwork.h"

namespace murro {

SimPlatform makeSimPlatform(const std::string& sandboxDirectory, Date start, std::shared_ptr<IConsole> console,
                            std::shared_ptr<IFileSystem> fileSystem) {
  SimPlatform sim;
  if (!fileSystem) fileSystem = posixFileSystem();
  // Any file system, the default or one passed in, is wrapped; device info and the defaults store
  // below both get the wrapped one.
  fileSystem = std::make_shared<SealableFileSystem>(std::move(fileSystem));
  sim.clock = std::make_shared<SimClock>(start);
  sim.dispatch = std::make_shared<SimDispatch>(sim.clock);
  sim.files = std::make_shared<SandboxFileLocations>(sandboxDirectory, sim.clock);
  sim.location = std::make_shared<ScriptedLocationService>();
  sim.motion = std::make_shared<SimMotionServices>(sim.clock, sim.dispatch);

  auto device = std::make_shared<SimDeviceInfo>(sandboxDirectory, *fileSystem);
  // A host without a bundle id still gets a defaults file of its own.
  const std::string bundleId = device->bundleIdentifier().value_or("unidentified.host");

  sim.platform = std::make_shared<Platform>();
  sim.platform->clock = sim.clock;
  sim.platform->fileSystem = fileSystem;
  // UTC until the simulator places the device somewhere.
  sim.platform->timeZone = std::make_shared<FixedTimeZone>();
  sim.platform->dispatch = sim.dispatch;
  sim.platform->defaults = std::make_shared<PlistDefaultsStore>(defaultsPathFor(sandboxDirectory, bundleId),
                                                                std::chrono::milliseconds(100), fileSystem);
  sim.platform->files = sim.files;
  sim.platform->device = std::move(device);
  sim.platform->console = console ? std::move(console) : std::make_shared<StdConsole>();
  sim.platform->location = sim.location;
  sim.platform->motion = sim.motion;
  // Real loopback HTTP; the drain waits for it and runs completions in order.
  auto http = std::make_shared<SimHttpTransport>(std::make_shared<CurlHttpTransport>(),
                                                 sim.dispatch->makeSerialQueue("tavlo:NetworkCompletion"));
  // Captures a weak pointer so the idle source does not keep the transport alive. Once the
  // transport is gone, the source reports no work. It reports work only when a batch of
  // completions was queued.
  sim.dispatch->addIdleSource([weak = std::weak_ptr<SimHttpTransport>(http)] {
    auto transport = weak.lock();
    return transport && transport->deliverCompleted();
  });
  // The weak pointer is taken before this move, so the registered source still refers to the same
  // transport.
  sim.platform->http = std::move(http);
  sim.platform->reachability = std::make_shared<SimNetworkReachability>();
  // The same offline data as posix; its queue runs in virtual time with the rest.
  auto geocoder =
      std::make_shared<ZipCodeGeocoder>(defaultGeocoderDataPaths(), sim.dispatch->makeSerialQueue("tavlo:Geocoder"));
  // One geocoder object serves both interfaces, sharing its data and its queue.
  sim.platform->geocoder = geocoder;
  sim.platform->geocoderData = std::move(geocoder);
  // Must be created through make_shared, because add and getDeliveredNotifications rely on
  // weak_from_this and shared_from_this.
  sim.notifications = std::make_shared<SimNotificationCenter>(sim.clock, sim.dispatch);
  sim.platform->notifications = sim.notifications;
  // Bound to the main queue of the simulated dispatch, so its work also runs in virtual time.
  sim.urlOpener = std::make_shared<SimUrlOpener>(sim.dispatch->mainQueue());
  sim.platform->urlOpener = sim.urlOpener;
  return sim;
}

}  // namespace murro
