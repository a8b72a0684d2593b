/*
 * Gathers location-source settings for a platform that accepts them and hands them over once per
 * process. The built-in defaults are overlaid by the installed deployment's values, which are in
 * turn overlaid by the host's choice recorded through chooseLocationSource. That choice lives in a
 * process-wide HostChoice under its mutex, so it only counts if it is made before
 * configureDeviceLocation first runs.
 */
#include "sdk/DeviceLocationSetup.h"

#include <mutex>

#include "app/AppIdentity.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "platform/Platform.h"

namespace murro {
namespace {

struct HostChoice {
  std::mutex mutex;
  std::optional<LocationSourceKind> source;  // GUARDED_BY(mutex)
  std::optional<std::string> gpsdAddress;    // GUARDED_BY(mutex)
};

HostChoice& hostChoice() {
  // The choice is allocated once and never freed, so it stays usable during static destruction at
  // exit.
  static auto* choice = new HostChoice();
  return *choice;
}

}  // namespace

std::optional<std::string> chooseLocationSource(const std::string& source, const std::string& gpsdAddress) {
  const auto kind = locationSourceKindNamed(source);
  if (!kind) return "the location source must be \"auto\", \"gpsd\", \"geoclue\" or \"none\", not \"" + source + "\"";
  // Both arguments are checked before the lock is taken, so a refusal leaves any earlier choice as
  // it was. An accepted empty address clears an earlier one.
  if (!gpsdAddress.empty() && !GpsdAddress::parse(gpsdAddress))
    return "the gpsd address must be host:port, not \"" + gpsdAddress + "\"";
  auto& choice = hostChoice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  choice.source = kind;
  choice.gpsdAddress = gpsdAddress.empty() ? std::nullopt : std::optional<std::string>(gpsdAddress);
  return std::nullopt;
}

void configureDeviceLocation() {
  static std::once_flag once;
  // The once flag is spent even when the platform has no location-source control, so a later call
  // configures nothing.
  std::call_once(once, [] {
    auto control = platform().locationSource;
    if (!control) return;
    LocationSourceSettings settings;
    if (auto deployment = installedDeployment()) {
      if (deployment->locationSource) settings.source = *deployment->locationSource;
      if (deployment->gpsdAddress) settings.gpsdAddress = *deployment->gpsdAddress;
      if (deployment->visitDetection) settings.visits = *deployment->visitDetection;
      if (deployment->visitCheckInterval) settings.visitCheckInterval = *deployment->visitCheckInterval;
    }
    {
      auto& choice = hostChoice();
      std::lock_guard<std::mutex> lock(choice.mutex);
      if (choice.source) settings.source = *choice.source;
      if (choice.gpsdAddress) settings.gpsdAddress = *choice.gpsdAddress;
    }
    settings.appId = AppIdentity::appId();
    settings.log = [](const std::string& line) {
      MURRO_TRACE("configureDeviceLocation()", line);
      notifySdkActivity([&line](ISdkActivityObserver& o) { o.locationSourceNote(line); });
    };
    control->configure(std::move(settings));
  });
}

}  // namespace murro
