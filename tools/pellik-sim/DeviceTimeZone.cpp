/*
 * Picks the simulated device's time zone in a fixed order: the zone named by --tz, else the zone
 * found at the trace's first fix, else the sandbox's remembered zone, else UTC. Only a --tz name
 * that fails to load is returned as an error; each other failure adds a note and gives UTC
 * labelled "default".
 */
#include "DeviceTimeZone.h"

#include <cstdio>

#include "TimeZoneLookup.h"
#include "platform/TzifTimeZone.h"

namespace pelliksim {
namespace {

DeviceTimeZone utc() { return {std::make_shared<murro::FixedTimeZone>("UTC", 0), "default"}; }

std::string coordinateText(const std::pair<double, double>& fix) {
  char text[64];
  // Five decimals, e.g. (41.87810, -87.62980).
  std::snprintf(text, sizeof text, "(%.5f, %.5f)", fix.first, fix.second);
  return text;
}

}  // namespace

murro::Result<DeviceTimeZone, std::string> chooseDeviceTimeZone(const TimeZoneChoice& choice,
                                                                std::vector<std::string>& notes) {
  if (!choice.requested.empty()) {
    auto zone = murro::TzifTimeZone::load(choice.requested, choice.zoneinfoDirectory);
    if (!zone) return murro::fail(zone.error());
    return DeviceTimeZone{zone.value(), "--tz"};
  }
  if (choice.firstFix) {
    const std::string where = "the trace's first fix " + coordinateText(*choice.firstFix);
    auto lookup = TimeZoneLookup::load(choice.lookupData);
    if (!lookup) {
      notes.push_back("cannot find the time zone of " + where + ": " + lookup.error() +
                      "; the device keeps UTC (--tz ZONE sets one)");
      return utc();
    }
    // The pair holds latitude first, then longitude.
    const auto name = lookup.value().zoneAt(choice.firstFix->first, choice.firstFix->second);
    if (!name) {
      notes.push_back(where + " lies outside every time zone; the device keeps UTC (--tz ZONE sets one)");
      return utc();
    }
    auto zone = murro::TzifTimeZone::load(*name, choice.zoneinfoDirectory);
    if (!zone) {
      notes.push_back(where + " lies in " + *name + ", which the system's time-zone database cannot give (" +
                      zone.error() + "); the device keeps UTC (--tz ZONE sets one)");
      return utc();
    }
    // Only a zone found this way keeps the lookup data it came from.
    return DeviceTimeZone{zone.value(), "trace", choice.lookupData};
  }
  // A remembered "UTC" skips the load and ends as "default", with no note.
  if (!choice.remembered.empty() && choice.remembered != "UTC") {
    auto zone = murro::TzifTimeZone::load(choice.remembered, choice.zoneinfoDirectory);
    if (zone) return DeviceTimeZone{zone.value(), "sandbox"};
    notes.push_back("the sandbox's last zone " + choice.remembered + " is gone (" + zone.error() +
                    "); the device keeps UTC (--tz ZONE sets one)");
  }
  return utc();
}

}  // namespace pelliksim
