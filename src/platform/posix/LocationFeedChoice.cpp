/*
 * Picks the device's location feed from the settings. An explicit gpsd or GeoClue choice is built
 * as asked, and none gives no feed. Automatic probes GeoClue on the system bus first, then gpsd at
 * the configured address, each for up to a second. Every result carries a text saying why that
 * feed, or no feed, was chosen.
 */
#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GeoclueFeed.h"
#include "platform/posix/GpsdFeed.h"

namespace murro {
namespace {

constexpr std::chrono::milliseconds kGpsdProbeTimeout{1000};
constexpr std::chrono::milliseconds kGeoclueProbeTimeout{1000};

}  // namespace

ChosenFeed chooseLocationFeed(const LocationSourceSettings& settings) {
  // Builds a gpsd feed. An address that does not parse as host:port gives no feed, of kind none,
  // even when gpsd was chosen explicitly.
  auto gpsd = [&settings](std::string why) -> ChosenFeed {
    auto address = GpsdAddress::parse(settings.gpsdAddress);
    if (!address)
      return {nullptr, LocationSourceKind::none, "the gpsd address " + settings.gpsdAddress + " is not host:port"};
    return {std::make_unique<GpsdFeed>(*address), LocationSourceKind::gpsd, std::move(why)};
  };
  auto geoclue = [&settings](std::string why) -> ChosenFeed {
    GeoclueFeed::Options options;
    options.desktopId = settings.appId;
    return {std::make_unique<GeoclueFeed>(std::move(options)), LocationSourceKind::geoclue, std::move(why)};
  };
  switch (settings.source) {
    case LocationSourceKind::gpsd:
      return gpsd("chosen by the deployment or host");
    case LocationSourceKind::geoclue:
      return geoclue("chosen by the deployment or host");
    case LocationSourceKind::none:
      return {nullptr, LocationSourceKind::none, "no source was chosen"};
    case LocationSourceKind::automatic:
      break;
  }
  // GeoClue is probed before gpsd, so a host with both gets GeoClue. When neither answers, the two
  // probes together can wait about two seconds.
  if (GeoclueFeed::answers(std::nullopt, kGeoclueProbeTimeout)) return geoclue("it answers on the system bus");
  // An address that does not parse is never probed and falls through to the result with no source.
  if (auto address = GpsdAddress::parse(settings.gpsdAddress);
      address && GpsdFeed::answers(*address, kGpsdProbeTimeout))
    return gpsd("it answers at " + address->text());
  return {nullptr, LocationSourceKind::none,
          "neither GeoClue (on the system bus) nor gpsd (at " + settings.gpsdAddress + ") answers"};
}

}  // namespace murro
