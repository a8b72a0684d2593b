// "tavlo_config.plist" is read on every configuration request; a damaged or
// planted file must decode to an error, never a crash, whatever decodes must
// survive being written back, and putting its numbers in range (as reading
// it does) must leave nothing out of range.
#include <cstdint>
#include <cstdlib>

#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "platform/PlistCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto plist = murro::plist::decode(murro::Bytes(data, data + size));
  if (!plist) return 0;
  auto config = murro::Configuration::decodePlist(plist.value());
  if (!config) return 0;

  murro::Configuration limited = config.value();
  const murro::Configuration defaults = murro::ConfigurationManager::defaultConfiguration();
  (void)murro::keepWithinLimits(limited, defaults, defaults);
  if (!murro::keepWithinLimits(limited, defaults, defaults).empty()) std::abort();
  auto limitedBack = murro::plist::decode(murro::plist::encodeBinary(limited.encodePlist()));
  if (!limitedBack || !murro::Configuration::decodePlist(limitedBack.value())) std::abort();

  auto again = murro::plist::decode(murro::plist::encodeBinary(config.value().encodePlist()));
  if (!again) std::abort();
  auto back = murro::Configuration::decodePlist(again.value());
  if (!back || !(back.value() == config.value())) std::abort();
  return 0;
}
