// "tavlo_config.plist" is read on every configuration request; a damaged or
// planted file must decode to an error, never a crash, and whatever decodes
// must survive being written back.
#include <cstdint>
#include <cstdlib>

#include "config/Configuration.h"
#include "platform/PlistCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto plist = murro::plist::decode(murro::Bytes(data, data + size));
  if (!plist) return 0;
  auto config = murro::Configuration::decodePlist(plist.value());
  if (!config) return 0;

  auto again = murro::plist::decode(murro::plist::encodeBinary(config.value().encodePlist()));
  if (!again) std::abort();
  auto back = murro::Configuration::decodePlist(again.value());
  if (!back || !(back.value() == config.value())) std::abort();
  return 0;
}
