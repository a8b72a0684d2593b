#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GpsdFeed.h"

namespace murro {
namespace {

constexpr std::chrono::milliseconds kGpsdProbeTimeout{1000};

}  // namespace

ChosenFeed chooseLocationFeed(const LocationSourceSettings& settings) {
  auto gpsd = [&settings](std::string why) -> ChosenFeed {
    auto address = GpsdAddress::parse(settings.gpsdAddress);
    if (!address) return {nullptr, LocationSourceKind::none, "the gpsd address " + settings.gpsdAddress + " is not host:port"};
    return {std::make_unique<GpsdFeed>(*address), LocationSourceKind::gpsd, std::move(why)};
  };
  switch (settings.source) {
    case LocationSourceKind::gpsd:
      return gpsd("chosen by the deployment or host");
    case LocationSourceKind::geoclue:
      return {nullptr, LocationSourceKind::none, "GeoClue is not supported yet"};
    case LocationSourceKind::none:
      return {nullptr, LocationSourceKind::none, "no source was chosen"};
    case LocationSourceKind::automatic:
      break;
  }
  if (auto address = GpsdAddress::parse(settings.gpsdAddress); address && GpsdFeed::answers(*address, kGpsdProbeTimeout))
    return gpsd("it answers at " + address->text());
  return {nullptr, LocationSourceKind::none,
          "neither GeoClue (on the system bus) nor gpsd (at " + settings.gpsdAddress + ") answers"};
}

}  // namespace murro
